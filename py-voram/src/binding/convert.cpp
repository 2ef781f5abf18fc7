/*
 * Holds the out-of-line parts of the basic converters: bool (True, False or NumPy's boolean
 * scalar), the 64-bit integers, float, the sequence check for lists and the tuple-length check.
 * Integer and float conversion is left to the interpreter, and a sentinel return value counts as
 * failure only when an exception is pending.
 */
#include "binding/convert.hpp"

#include "voram_py_core/signature.hpp"

namespace vpy::detail {

namespace {

// Gives false for null, for a non-str, or for a str that cannot be encoded as UTF-8; in that last
// case the error is cleared so the type test leaves nothing pending.
bool text_equals(PyObject* str, std::string_view expected) {
  if (str == nullptr || !PyUnicode_Check(str)) return false;
  Py_ssize_t size = 0;
  const char* utf8 = PyUnicode_AsUTF8AndSize(str, &size);
  if (utf8 == nullptr) {
    PyErr_Clear();
    return false;
  }
  return std::string_view(utf8, static_cast<std::size_t>(size)) == expected;
}

// NumPy's boolean scalar, recognised by its type's name and module without importing NumPy.
bool is_numpy_bool(PyTypeObject* type) {
  Ref name = Ref::steal(PyType_GetName(type));
  if (!name) {
    PyErr_Clear();
    return false;
  }
  // Both spellings of the type's name are accepted; in either case the module must also be exactly
  // "numpy".
  if (!text_equals(name.get(), "bool_") && !text_equals(name.get(), "bool")) return false;
  Ref module = Ref::steal(PyObject_GetAttrString(reinterpret_cast<PyObject*>(type), "__module__"));
  if (!module) {
    PyErr_Clear();
    return false;
  }
  return text_equals(module.get(), "numpy");
}

}  // namespace

PyResult<bool> convert_bool(PyObject* obj) {
  if (obj == Py_True) return true;
  if (obj == Py_False) return false;
  if (is_numpy_bool(Py_TYPE(obj))) {
    const int truth = PyObject_IsTrue(obj);
    if (truth < 0) return raised();
    return truth != 0;
  }
  // Any other object, including the int 1, raises the type error naming "PyBool".
  return raise_type_check(obj, "PyBool");
}

PyResult<long long> convert_i64(PyObject* obj) {
  static_assert(sizeof(long) == 8, "a C long holds the signed 64-bit kind");
  // Both -1 and -1.0 are valid results, so they count as failure only when an exception is also
  // pending.
  const long value = PyLong_AsLong(obj);
  if (value == -1 && PyErr_Occurred() != nullptr) return raised();
  return value;
}

PyResult<unsigned long long> convert_u64(PyObject* obj) {
  // Going through `__index__` first lets index-like objects convert; a negative value then raises
  // the interpreter's OverflowError.
  Ref index = VPY_TRY(checked(PyNumber_Index(obj)));
  const unsigned long long value = PyLong_AsUnsignedLongLong(index.get());
  // All ones is the valid value 2^64 - 1, so it is treated as failure only when an exception is
  // pending.
  if (value == static_cast<unsigned long long>(-1) && PyErr_Occurred() != nullptr) return raised();
  return value;
}

PyResult<double> convert_f64(PyObject* obj) {
  const double value = PyFloat_AsDouble(obj);
  if (value == -1.0 && PyErr_Occurred() != nullptr) return raised();
  return value;
}

voram_client::Err<Raised> raise_out_of_range() {
  return raise(PyExc_OverflowError, "out of range integral type conversion attempted");
}

PyResult<Ref> sequence_iterator(PyObject* obj, Py_ssize_t* size_hint) {
  // A str passes `PySequence_Check`, so it is rejected before that test.
  if (PyUnicode_Check(obj)) return raise(PyExc_TypeError, "Can't extract `str` to `Vec`");
  if (!PySequence_Check(obj)) return raise_type_check(obj, "Sequence");
  const Py_ssize_t size = PySequence_Size(obj);
  if (size < 0) PyErr_Clear();  // only a hint
  *size_hint = size < 0 ? 0 : size;
  return checked(PyObject_GetIter(obj));
}

PyResult<void> check_tuple(PyObject* obj, std::size_t length) {
  if (!PyTuple_Check(obj)) return raise_type_check(obj, "PyTuple");
  const auto size = static_cast<std::size_t>(PyTuple_Size(obj));
  // For example, a converter expecting a pair that is given a 3-tuple raises ValueError with the
  // lengths 2 and 3.
  if (size != length) return raise(PyExc_ValueError, voram_py_core::tuple_length_message(length, size));
  return {};
}

}  // namespace vpy::detail
