#include "json_convert.hpp"

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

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

voram_client::Err<vpy::Raised> unsupported(PyObject* obj) {
  Ref name = Ref::steal(PyType_GetName(Py_TYPE(obj)));
  std::string text = "<unknown>";
  if (name) {
    if (auto utf8 = vpy::utf8_of(name.get())) text = std::string(*utf8);
  }
  PyErr_Clear();
  return vpy::raise(PyExc_TypeError, "Cannot convert Python type '" + text + "' to JSON");
}

enum class Shape { Scalar, List, Dict };

// Whether the object is a list, a dict or a value that holds no others; the JSON value of the
// latter is put in `scalar`.
PyResult<Shape> classify(PyObject* obj, json::Value& scalar) {
  if (obj == Py_None) return Shape::Scalar;  // `scalar` stays null
  // Objects of the exact built-in types are never dates: decide them without the date tests.
  PyTypeObject* type = Py_TYPE(obj);
  if (type == &PyList_Type) return Shape::List;
  if (type == &PyDict_Type) return Shape::Dict;
  if (type == &PyBool_Type) {
    scalar = json::Value(obj == Py_True);
  } else if (type == &PyLong_Type) {
    scalar = VPY_TRY(from_int(obj));
  } else if (type == &PyFloat_Type) {
    scalar = VPY_TRY(from_float(obj));
  } else if (type == &PyUnicode_Type) {
    scalar = VPY_TRY(from_str(obj));
  } else {
    const DateClasses* dates = VPY_TRY(date_classes());
    if (VPY_TRY(is_instance(obj, dates->datetime))) {
      scalar = VPY_TRY(text_from_method(obj, "isoformat", nullptr));
    } else if (VPY_TRY(is_instance(obj, dates->date))) {
      scalar = VPY_TRY(text_from_method(obj, "strftime", "%Y-%m-%d"));
    } else if (PyLong_Check(obj)) {
      scalar = VPY_TRY(from_int(obj));
    } else if (PyFloat_Check(obj)) {
      scalar = VPY_TRY(from_float(obj));
    } else if (PyUnicode_Check(obj)) {
      scalar = VPY_TRY(from_str(obj));
    } else if (PyList_Check(obj)) {
      return Shape::List;
    } else if (PyDict_Check(obj)) {
      return Shape::Dict;
    } else {
      return unsupported(obj);
    }
  }
  return Shape::Scalar;
}

// A list or dict whose items are being converted, with the JSON array or object made so far.
class OpenContainer {
 public:
  static PyResult<OpenContainer> open(Ref container) {
    if (PyList_Check(container.get())) return OpenContainer(std::move(container), json::Array());
    // One snapshot of the dict's own storage, in its order; an overriding `items` is not called.
    Ref pairs = VPY_TRY(vpy::checked(PyDict_Items(container.get())));
    json::Object members;
    members.reserve(static_cast<std::size_t>(PyList_Size(pairs.get())));
    return OpenContainer(std::move(pairs), std::move(members));
  }

  // The next item to convert (a dict's value, after its key is read), or an empty Ref when every
  // item has been converted.
  PyResult<Ref> next_item() {
    if (value_.is_array()) {
      // The size is read again at each step: converting an item may run code that changes the list.
      if (next_ >= PyList_Size(items_.get())) return Ref();
      return Ref::borrow(PyList_GetItem(items_.get(), next_++));
    }
    if (next_ >= PyList_Size(items_.get())) return Ref();
    PyObject* pair = PyList_GetItem(items_.get(), next_++);
    PyObject* key = PyTuple_GetItem(pair, 0);
    key_ = std::string(VPY_TRY(vpy::utf8_of(key)));
    key_is_str_ = Py_IS_TYPE(key, &PyUnicode_Type);
    return Ref::borrow(PyTuple_GetItem(pair, 1));
  }

  // Adds the converted form of the item that `next_item` gave last.
  void add(json::Value item) {
    if (value_.is_array()) {
      value_.as_array().push_back(std::move(item));
    } else if (key_is_str_) {
      // Keys of the exact type str are distinct in a dict; subclass keys may share a text.
      value_.as_object().push_back(std::move(key_), std::move(item));
    } else {
      value_.as_object().insert_or_assign(std::move(key_), std::move(item));
    }
  }

  json::Value close() && { return std::move(value_); }

 private:
  OpenContainer(Ref items, json::Value value) noexcept : items_(std::move(items)), value_(std::move(value)) {}

  Ref items_;  // the list itself, or the snapshot of a dict's (key, value) pairs
  Py_ssize_t next_ = 0;
  std::string key_;
  bool key_is_str_ = true;
  json::Value value_;  // an array for a list, an object for a dict
};

}  // namespace

PyResult<json::Value> python_to_json_value(PyObject* root) {
  // Nested lists and dicts are walked with a stack of their own on the heap, never by native
  // recursion, so no nesting can overflow the thread's stack; nesting deeper than the
  // interpreter's recursion limit (a list holding itself included) is refused.
  const auto limit = static_cast<std::size_t>(Py_GetRecursionLimit());
  std::vector<OpenContainer> open;
  Ref item = Ref::borrow(root);
  for (;;) {
    std::optional<json::Value> finished;
    json::Value scalar;
    switch (VPY_TRY(classify(item.get(), scalar))) {
      case Shape::Scalar:
        finished = std::move(scalar);
        break;
      case Shape::List:
      case Shape::Dict:
        if (open.size() >= limit) {
          return vpy::raise(PyExc_RecursionError,
                            "maximum recursion depth exceeded while converting a Python object to JSON");
        }
        open.push_back(VPY_TRY(OpenContainer::open(std::move(item))));
        break;
    }
    // Hands finished values to their containers, closing each container whose items are all
    // converted, until an item is left to convert.
    for (;;) {
      if (finished) {
        if (open.empty()) return std::move(*finished);
        open.back().add(std::move(*finished));
        finished.reset();
      }
      item = VPY_TRY(open.back().next_item());
      if (item) break;
      finished = std::move(open.back()).close();
      open.pop_back();
    }
  }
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
      const std::string& text = value.as_string();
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
