#include "json_convert.hpp"

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>

#include "binding/errors.hpp"
#include "voram_client/stack.hpp"

namespace voram_py::json_convert {

namespace json = voram_client::json;
using vpy::PyResult;
using vpy::Ref;

namespace {

// datetime.datetime and datetime.date, imported on first need and kept for the process.
PyResult<std::pair<PyObject*, PyObject*>> date_classes() {
  static PyObject* datetime_class = nullptr;
  static PyObject* date_class = nullptr;
  if (datetime_class == nullptr) {
    Ref module = VPY_TRY(vpy::checked(PyImport_ImportModule("datetime")));
    Ref dt = VPY_TRY(vpy::checked(PyObject_GetAttrString(module.get(), "datetime")));
    Ref d = VPY_TRY(vpy::checked(PyObject_GetAttrString(module.get(), "date")));
    datetime_class = dt.release();
    date_class = d.release();
  }
  return std::pair{datetime_class, date_class};
}

PyResult<bool> is_instance(PyObject* obj, PyObject* cls) {
  const int r = PyObject_IsInstance(obj, cls);
  if (r < 0) return vpy::raised();
  return r == 1;
}

PyResult<json::Value> text_of_call(Ref result) {
  std::string_view text = VPY_TRY(vpy::utf8_of(result.get()));
  return json::Value(text);
}

PyResult<json::Value> convert(PyObject* obj);

PyResult<json::Value> convert_container(PyObject* obj) {
  if (PyList_Check(obj)) {
    json::Array array;
    const Py_ssize_t n = PyList_Size(obj);
    array.reserve(static_cast<std::size_t>(n));
    // The list may change while items convert (an item's method can run any code).
    for (Py_ssize_t i = 0; i < PyList_Size(obj); ++i) {
      Ref item = Ref::borrow(PyList_GetItem(obj, i));
      array.push_back(VPY_TRY(convert(item.get())));
    }
    return json::Value(std::move(array));
  }
  // A snapshot of the dict's own storage, taken before any value converts.
  Ref items = VPY_TRY(vpy::checked(PyDict_Items(obj)));
  const Py_ssize_t n = PyList_Size(items.get());
  json::Object object;
  object.reserve(static_cast<std::size_t>(n));
  for (Py_ssize_t i = 0; i < n; ++i) {
    PyObject* pair = PyList_GetItem(items.get(), i);
    std::string_view key = VPY_TRY(vpy::utf8_of(PyTuple_GetItem(pair, 0)));
    json::Value value = VPY_TRY(convert(PyTuple_GetItem(pair, 1)));
    object.push_back(std::string(key), std::move(value));
  }
  return json::Value(std::move(object));
}

PyResult<json::Value> convert(PyObject* obj) {
  if (obj == Py_None) return json::Value(nullptr);
  auto [datetime_class, date_class] = VPY_TRY(date_classes());
  if (VPY_TRY(is_instance(obj, datetime_class))) {
    return text_of_call(VPY_TRY(vpy::checked(PyObject_CallMethod(obj, "isoformat", nullptr))));
  }
  if (VPY_TRY(is_instance(obj, date_class))) {
    return text_of_call(VPY_TRY(vpy::checked(PyObject_CallMethod(obj, "strftime", "s", "%Y-%m-%d"))));
  }
  if (Py_IS_TYPE(obj, &PyBool_Type)) return json::Value(obj == Py_True);
  if (PyLong_Check(obj)) {
    const long long v = PyLong_AsLongLong(obj);
    if (v == -1 && PyErr_Occurred() != nullptr) return vpy::raised();
    return json::Value::from_i64(v);
  }
  if (PyFloat_Check(obj)) {
    const double v = PyFloat_AsDouble(obj);
    if (v == -1.0 && PyErr_Occurred() != nullptr) return vpy::raised();
    if (!std::isfinite(v)) return vpy::raise(PyExc_ValueError, "Invalid float value for JSON");
    return json::Value::from_f64(v);
  }
  if (PyUnicode_Check(obj)) return json::Value(VPY_TRY(vpy::utf8_of(obj)));
  if (PyList_Check(obj) || PyDict_Check(obj)) {
    // Guards both the interpreter's and this thread's stack: a container holding itself, or one
    // nested too deep, ends in RecursionError.
    if (Py_EnterRecursiveCall(" while converting a Python value to JSON") != 0) return vpy::raised();
    auto result = convert_container(obj);
    Py_LeaveRecursiveCall();
    return result;
  }
  Ref name = VPY_TRY(vpy::checked(PyObject_GetAttrString(reinterpret_cast<PyObject*>(Py_TYPE(obj)), "__name__")));
  std::string_view type_name = VPY_TRY(vpy::utf8_of(name.get()));
  return vpy::raise(PyExc_TypeError, "Cannot convert Python type '" + std::string(type_name) + "' to JSON");
}

PyResult<Ref> number_to_python(const json::Number& n) {
  switch (n.kind()) {
    case json::Number::Kind::U64:
      if (n.as_u64() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return vpy::checked(PyLong_FromUnsignedLongLong(n.as_u64()));
      }
      return vpy::checked(PyFloat_FromDouble(n.to_f64()));
    case json::Number::Kind::I64:
      return vpy::checked(PyLong_FromLongLong(n.as_i64()));
    case json::Number::Kind::F64:
      return vpy::checked(PyFloat_FromDouble(n.as_f64()));
  }
  vpy::panic("a JSON number of no kind");
}

}  // namespace

PyResult<json::Value> python_to_json_value(PyObject* obj) { return convert(obj); }

PyResult<Ref> json_value_to_python(const json::Value& value) {
  switch (value.type()) {
    case json::Value::Type::Null:
      return vpy::none();
    case json::Value::Type::Bool:
      return vpy::boolean(value.as_bool());
    case json::Value::Type::Number:
      return number_to_python(value.as_number());
    case json::Value::Type::String:
      return vpy::checked(PyUnicode_FromStringAndSize(value.as_string().data(),
                                                      static_cast<Py_ssize_t>(value.as_string().size())));
    case json::Value::Type::Array:
      return voram_client::stack::maybe_grow([&]() -> PyResult<Ref> {
        Ref list = VPY_TRY(vpy::checked(PyList_New(0)));
        for (const json::Value& item : value.as_array()) {
          Ref converted = VPY_TRY(json_value_to_python(item));
          VPY_TRY(vpy::checked_status(PyList_Append(list.get(), converted.get())));
        }
        return list;
      });
    case json::Value::Type::Object:
      return voram_client::stack::maybe_grow([&]() -> PyResult<Ref> {
        Ref dict = VPY_TRY(vpy::checked(PyDict_New()));
        for (const json::Member& m : value.as_object()) {
          Ref converted = VPY_TRY(json_value_to_python(m.value));
          Ref key = VPY_TRY(vpy::checked(
              PyUnicode_FromStringAndSize(m.key.data(), static_cast<Py_ssize_t>(m.key.size()))));
          VPY_TRY(vpy::checked_status(PyDict_SetItem(dict.get(), key.get(), converted.get())));
        }
        return dict;
      });
  }
  vpy::panic("a JSON value of no type");
}

}  // namespace voram_py::json_convert
