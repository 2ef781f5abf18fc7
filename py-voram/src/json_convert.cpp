#include "json_convert.hpp"

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "binding/errors.hpp"

namespace voram_py::json_convert {

using vpy::PyResult;
using vpy::Ref;
namespace json = voram_client::json;

namespace {

// Python's recursion guard for one level of a nested list, dict, array or object.
class RecursionGuard {
 public:
  static PyResult<RecursionGuard> enter(const char* where) {
    if (Py_EnterRecursiveCall(where) != 0) return vpy::raised();
    return RecursionGuard();
  }
  RecursionGuard(RecursionGuard&& other) noexcept : active_(std::exchange(other.active_, false)) {}
  RecursionGuard(const RecursionGuard&) = delete;
  RecursionGuard& operator=(const RecursionGuard&) = delete;
  RecursionGuard& operator=(RecursionGuard&&) = delete;
  ~RecursionGuard() {
    if (active_) Py_LeaveRecursiveCall();
  }

 private:
  RecursionGuard() = default;
  bool active_ = true;
};

// The classes `datetime.datetime` and `datetime.date`, looked up on first need and kept for the
// life of the process (guarded by the interpreter lock).
struct DateClasses {
  PyObject* datetime = nullptr;
  PyObject* date = nullptr;
};

PyResult<const DateClasses*> date_classes() {
  static DateClasses classes;
  if (classes.date != nullptr) return &classes;
  Ref module = VPY_TRY(vpy::checked(PyImport_ImportModule("datetime")));
  Ref datetime = VPY_TRY(vpy::checked(PyObject_GetAttrString(module.get(), "datetime")));
  Ref date = VPY_TRY(vpy::checked(PyObject_GetAttrString(module.get(), "date")));
  if (classes.date == nullptr) {
    classes.datetime = datetime.release();
    classes.date = date.release();
  }
  return &classes;
}

PyResult<bool> is_instance(PyObject* obj, PyObject* cls) {
  const int found = PyObject_IsInstance(obj, cls);
  if (found < 0) return vpy::raised();
  return found != 0;
}

// The text a method of the object returns.
PyResult<json::Value> text_from_method(PyObject* obj, const char* method, const char* argument) {
  Ref result = argument == nullptr ? VPY_TRY(vpy::checked(PyObject_CallMethod(obj, method, nullptr)))
                                   : VPY_TRY(vpy::checked(PyObject_CallMethod(obj, method, "s", argument)));
  std::string_view text = VPY_TRY(vpy::utf8_of(result.get()));
  return json::Value(text);
}

PyResult<json::Value> from_int(PyObject* obj) {
  const long long value = PyLong_AsLongLong(obj);
  if (value == -1 && PyErr_Occurred() != nullptr) return vpy::raised();
  return json::Value::from_i64(value);
}

PyResult<json::Value> from_float(PyObject* obj) {
  const double value = PyFloat_AsDouble(obj);
  if (value == -1.0 && PyErr_Occurred() != nullptr) return vpy::raised();
  if (!std::isfinite(value)) return vpy::raise(PyExc_ValueError, "Invalid float value for JSON");
  return json::Value::from_f64(value);
}

PyResult<json::Value> from_str(PyObject* obj) {
  std::string_view text = VPY_TRY(vpy::utf8_of(obj));
  return json::Value(text);
}

PyResult<json::Value> from_list(PyObject* obj) {
  auto guard = VPY_TRY(RecursionGuard::enter(" while converting a Python object to JSON"));
  json::Array items;
  // The size is read again at each step: converting an element may run code that changes the list.
  for (Py_ssize_t i = 0; i < PyList_Size(obj); ++i) {
    Ref item = Ref::borrow(PyList_GetItem(obj, i));
    if (!item) return vpy::raised();
    items.push_back(VPY_TRY(python_to_json_value(item.get())));
  }
  return json::Value(std::move(items));
}

PyResult<json::Value> from_dict(PyObject* obj) {
  auto guard = VPY_TRY(RecursionGuard::enter(" while converting a Python object to JSON"));
  // One snapshot of the dict's own storage, in its order; an overriding `items` is not called.
  Ref pairs = VPY_TRY(vpy::checked(PyDict_Items(obj)));
  const Py_ssize_t size = PyList_Size(pairs.get());
  json::Object members;
  members.reserve(static_cast<std::size_t>(size));
  for (Py_ssize_t i = 0; i < size; ++i) {
    PyObject* pair = PyList_GetItem(pairs.get(), i);
    PyObject* key = PyTuple_GetItem(pair, 0);
    PyObject* value = PyTuple_GetItem(pair, 1);
    std::string_view name = VPY_TRY(vpy::utf8_of(key));
    json::Value converted = VPY_TRY(python_to_json_value(value));
    // Keys of the exact type str are distinct in a dict; subclass keys may share a text.
    if (Py_IS_TYPE(key, &PyUnicode_Type)) {
      members.push_back(std::string(name), std::move(converted));
    } else {
      members.insert_or_assign(std::string(name), std::move(converted));
    }
  }
  return json::Value(std::move(members));
}

voram_client::Err<vpy::Raised> unsupported(PyObject* obj) {
  Ref name = Ref::steal(PyType_GetName(Py_TYPE(obj)));
  std::string text = "<unknown>";
  if (name) {
    if (auto utf8 = vpy::utf8_of(name.get())) text = std::string(*utf8);
  }
  PyErr_Clear();
  return vpy::raise(PyExc_TypeError, "Cannot convert Python type '" + text + "' to JSON");
}

}  // namespace

PyResult<json::Value> python_to_json_value(PyObject* obj) {
  if (obj == Py_None) return json::Value();
  // Objects of the exact built-in types are never dates: decide them without the date tests.
  PyTypeObject* type = Py_TYPE(obj);
  if (type == &PyBool_Type) return json::Value(obj == Py_True);
  if (type == &PyLong_Type) return from_int(obj);
  if (type == &PyFloat_Type) return from_float(obj);
  if (type == &PyUnicode_Type) return from_str(obj);
  if (type == &PyList_Type) return from_list(obj);
  if (type == &PyDict_Type) return from_dict(obj);

  const DateClasses* dates = VPY_TRY(date_classes());
  if (VPY_TRY(is_instance(obj, dates->datetime))) return text_from_method(obj, "isoformat", nullptr);
  if (VPY_TRY(is_instance(obj, dates->date))) return text_from_method(obj, "strftime", "%Y-%m-%d");
  if (PyLong_Check(obj)) return from_int(obj);
  if (PyFloat_Check(obj)) return from_float(obj);
  if (PyUnicode_Check(obj)) return from_str(obj);
  if (PyList_Check(obj)) return from_list(obj);
  if (PyDict_Check(obj)) return from_dict(obj);
  return unsupported(obj);
}

PyResult<Ref> json_value_to_python(const json::Value& value) {
  switch (value.type()) {
    case json::Value::Type::Null:
      return vpy::none();
    case json::Value::Type::Bool:
      return vpy::boolean(value.as_bool());
    case json::Value::Type::Number: {
      const json::Number& n = value.as_number();
      if (n.is_f64()) return vpy::checked(PyFloat_FromDouble(n.as_f64()));
      if (n.is_i64()) return vpy::checked(PyLong_FromLongLong(n.as_i64()));
      if (n.as_u64() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return vpy::checked(PyFloat_FromDouble(static_cast<double>(n.as_u64())));
      return vpy::checked(PyLong_FromUnsignedLongLong(n.as_u64()));
    }
    case json::Value::Type::String: {
      const std::string_view text = value.as_string();
      return vpy::checked(PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size())));
    }
    case json::Value::Type::Array: {
      auto guard = VPY_TRY(RecursionGuard::enter(" while converting JSON to Python"));
      const json::Array& items = value.as_array();
      Ref list = VPY_TRY(vpy::checked(PyList_New(static_cast<Py_ssize_t>(items.size()))));
      for (std::size_t i = 0; i < items.size(); ++i) {
        Ref item = VPY_TRY(json_value_to_python(items[i]));
        // Fills a slot of the new list (the list takes the reference).
        if (PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), item.release()) != 0) return vpy::raised();
      }
      return list;
    }
    case json::Value::Type::Object: {
      auto guard = VPY_TRY(RecursionGuard::enter(" while converting JSON to Python"));
      Ref dict = VPY_TRY(vpy::checked(PyDict_New()));
      for (const json::Member& member : value.as_object()) {
        Ref key = VPY_TRY(vpy::checked(
            PyUnicode_FromStringAndSize(member.key.data(), static_cast<Py_ssize_t>(member.key.size()))));
        Ref item = VPY_TRY(json_value_to_python(member.value));
        VPY_TRY(vpy::checked_status(PyDict_SetItem(dict.get(), key.get(), item.get())));
      }
      return dict;
    }
  }
  return vpy::none();
}

}  // namespace voram_py::json_convert
