#include "binding/errors.hpp"

#include <new>

#include "voram_py_core/signature.hpp"

namespace vpy {

namespace {

struct FetchedError {
  Ref type, value, traceback;
};

// Takes the pending error, normalized so that `value` is an exception instance.
FetchedError fetch_normalized() {
  PyObject *type = nullptr, *value = nullptr, *traceback = nullptr;
  PyErr_Fetch(&type, &value, &traceback);
  PyErr_NormalizeException(&type, &value, &traceback);
  if (value != nullptr && traceback != nullptr) PyException_SetTraceback(value, traceback);
  return {Ref::steal(type), Ref::steal(value), Ref::steal(traceback)};
}

// Raises `exception_type(message)` with `cause` (may be null) as its __cause__.
voram_client::Err<Raised> raise_with_cause(PyObject* exception_type, std::string_view message, Ref cause) {
  Ref text = make_lossy_str(message);
  Ref exception = Ref::steal(PyObject_CallFunctionObjArgs(exception_type, text.get(), nullptr));
  if (!exception) return raised();
  if (cause) PyException_SetCause(exception.get(), cause.release());
  PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(exception.get())), exception.get());
  return raised();
}

}  // namespace

voram_client::Err<Raised> raise(PyObject* exception_type, std::string_view message) {
  Ref text = make_lossy_str(message);
  PyErr_SetObject(exception_type, text.get());
  return raised();
}

voram_client::Err<Raised> raise_from_pending(PyObject* exception_type, std::string_view message) {
  FetchedError pending = fetch_normalized();
  return raise_with_cause(exception_type, message, std::move(pending.value));
}

std::string type_name_of(PyObject* obj) {
  Ref name = Ref::steal(PyType_GetQualName(Py_TYPE(obj)));
  if (name) {
    Py_ssize_t size = 0;
    if (const char* utf8 = PyUnicode_AsUTF8AndSize(name.get(), &size)) return std::string(utf8, size);
  }
  PyErr_Clear();
  return "<failed to extract type name>";
}

voram_client::Err<Raised> raise_type_check(PyObject* obj, std::string_view target) {
  return raise(PyExc_TypeError, voram_py_core::type_check_message(type_name_of(obj), target));
}

void add_argument_prefix(std::string_view name) {
  if (PyErr_Occurred() == nullptr) return;
  FetchedError pending = fetch_normalized();
  if (pending.type.get() != PyExc_TypeError || !pending.value) {
    PyErr_Restore(pending.type.release(), pending.value.release(), pending.traceback.release());
    return;
  }
  Ref text = Ref::steal(PyObject_Str(pending.value.get()));
  if (!text) return;  // the failure of str() is now the pending error
  auto message = utf8_of(text.get());
  if (!message) return;
  raise_with_cause(PyExc_TypeError, voram_py_core::argument_prefix_message(name, *message),
                   Ref::steal(PyException_GetCause(pending.value.get())));
}

std::string take_pending_error_text() {
  FetchedError pending = fetch_normalized();
  if (!pending.value) return "<no error>";
  Ref repr = Ref::steal(PyObject_Repr(pending.value.get()));
  if (repr) {
    Py_ssize_t size = 0;
    if (const char* utf8 = PyUnicode_AsUTF8AndSize(repr.get(), &size)) return std::string(utf8, size);
  }
  PyErr_Clear();
  return "<unprintable error>";
}

PyResult<std::string_view> utf8_of(PyObject* obj) {
  if (!PyUnicode_Check(obj)) return raise_type_check(obj, "PyString");
  Py_ssize_t size = 0;
  const char* utf8 = PyUnicode_AsUTF8AndSize(obj, &size);
  if (utf8 == nullptr) return raised();
  return std::string_view(utf8, static_cast<std::size_t>(size));
}

void panic(std::string message) { throw Panic(std::move(message)); }

void panic_api_call_failed() {
  // An object that could not be made for want of memory is an ordinary MemoryError.
  if (PyErr_ExceptionMatches(PyExc_MemoryError)) throw std::bad_alloc();
  if (PyErr_Occurred() != nullptr) PyErr_PrintEx(0);
  panic("Python API call failed");
}

PyObject* panic_exception_type() {
  // Made once and kept for the life of the process; the module refuses every interpreter but
  // the first, so one class serves every call. Guarded by the interpreter lock, not a C++ static
  // guard: making a class may run Python code that lets another thread in.
  static PyObject* type = nullptr;
  if (type == nullptr) {
    PyObject* made = PyErr_NewExceptionWithDoc(
        "_voram_native.PanicException",
        "Raised when native code of _voram_native fails internally.\n\n"
        "It derives from BaseException, not Exception, so that ordinary `except Exception`\n"
        "handlers do not swallow an internal failure.",
        PyExc_BaseException, nullptr);
    if (type == nullptr) {
      type = made;
    } else {
      Py_XDECREF(made);
    }
  }
  return type;
}

void raise_panic(std::string_view message) {
  PyObject* type = panic_exception_type();
  if (type == nullptr) return;  // the failure to make the class is the pending error
  PyObject* text = PyUnicode_FromStringAndSize(message.data(), static_cast<Py_ssize_t>(message.size()));
  if (text == nullptr) return;
  PyErr_SetObject(type, text);
  Py_DECREF(text);
}

Ref make_str(std::string_view text) {
  PyObject* obj = PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
  if (obj == nullptr) panic_api_call_failed();
  return Ref::steal(obj);
}

Ref make_lossy_str(std::string_view text) {
  PyObject* obj = PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace");
  if (obj == nullptr) panic_api_call_failed();
  return Ref::steal(obj);
}

Ref make_int(long long value) {
  PyObject* obj = PyLong_FromLongLong(value);
  if (obj == nullptr) panic_api_call_failed();
  return Ref::steal(obj);
}

}  // namespace vpy
