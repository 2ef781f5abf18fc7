#include "json_convert.hpp"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "binding/errors.hpp"
#include "voram_client/json/parser.hpp"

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

enum class Shape { Scalar, Container };

// Whether the object is a list or dict (a container) or a value that holds no others; the JSON
// value of the latter is put in `scalar`.
PyResult<Shape> classify(PyObject* obj, json::Value& scalar) {
  if (obj == Py_None) return Shape::Scalar;  // `scalar` stays null
  // Objects of the exact built-in types are never dates: decide them without the date tests.
  PyTypeObject* type = Py_TYPE(obj);
  if (type == &PyList_Type || type == &PyDict_Type) return Shape::Container;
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
    } else if (PyList_Check(obj) || PyDict_Check(obj)) {
      return Shape::Container;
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
    // The size is read again at each step: converting an item may run code that changes the list.
    if (next_ >= PyList_Size(items_.get())) return Ref();
    if (value_.is_array()) return Ref::borrow(PyList_GetItem(items_.get(), next_++));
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
      case Shape::Container:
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


// ---------------------------------------------------------------- JSON to Python

namespace {

// A number as Python: an int, or a float for a float and for an unsigned integer from 2**63 on.
PyObject* number_to_python(const json::Number& n) {
  if (n.is_f64()) return PyFloat_FromDouble(n.as_f64());
  if (n.is_i64()) return PyLong_FromLongLong(n.as_i64());
  if (n.as_u64() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
    return PyFloat_FromDouble(static_cast<double>(n.as_u64()));
  return PyLong_FromUnsignedLongLong(n.as_u64());
}

// Py_NewRef, which the limited API makes a call, inline.
inline PyObject* new_reference(PyObject* object) noexcept {
  Py_INCREF(object);
  return object;
}

PyObject* text_to_python(std::string_view text) {
  return PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
}

// The key objects of one conversion, so that the rows of an answer share theirs (as the dicts
// of `json.loads` do): a direct-mapped table indexed by a hash of the key's bytes. A key longer
// than `kLongest` bytes is made anew each time.
class KeyCache {
 public:
  KeyCache() = default;
  KeyCache(const KeyCache&) = delete;
  KeyCache& operator=(const KeyCache&) = delete;
  ~KeyCache() {
    if (!slots_) return;
    for (std::size_t i = 0; i < kSlots; ++i) Py_XDECREF(slots_[i].key);
  }

  // A new reference to the key object of this text, or null with a Python error set.
  PyObject* get(std::string_view text) {
    if (text.size() > kLongest) return text_to_python(text);
    if (!slots_) slots_ = std::make_unique<Slot[]>(kSlots);
    Slot& slot = slots_[index(text)];
    if (slot.key != nullptr && slot.size == text.size() && std::memcmp(slot.bytes, text.data(), text.size()) == 0) {
      Py_INCREF(slot.key);
      return slot.key;
    }
    PyObject* key = text_to_python(text);
    if (key == nullptr) return nullptr;
    Py_XDECREF(slot.key);
    Py_INCREF(key);
    slot.key = key;
    slot.size = static_cast<std::uint8_t>(text.size());
    std::memcpy(slot.bytes, text.data(), text.size());
    return key;
  }

 private:
  static constexpr std::size_t kSlots = 256;
  static constexpr std::size_t kLongest = 55;
  struct Slot {
    PyObject* key = nullptr;
    std::uint8_t size = 0;
    char bytes[kLongest] = {};
  };

  static std::size_t index(std::string_view text) noexcept {
    constexpr std::uint64_t kMix = 0x9E3779B97F4A7C15ULL;
    std::uint64_t head = 0, tail = 0;
    const std::size_t n = text.size();
    if (n >= 8) {
      std::memcpy(&head, text.data(), 8);
      std::memcpy(&tail, text.data() + n - 8, 8);
    } else if (n > 0) {
      std::memcpy(&head, text.data(), n);
    }
    std::uint64_t h = (head ^ (n * kMix)) * kMix;
    h = (h ^ (h >> 29) ^ tail) * kMix;
    return static_cast<std::size_t>(h >> 56) & (kSlots - 1);
  }

  std::unique_ptr<Slot[]> slots_;
};

// Keeps the cycle collector from running while an answer is converted, and restores its state.
// Nothing the conversion makes can be garbage before it ends, yet each collection started by its
// allocations would walk every container made so far again; and no Python code runs meanwhile
// (the interpreter lock is held throughout and no finalizer is reached), so nothing can observe
// the pause. The containers made are then collected as usual, from the youngest generation.
class CollectorPause {
 public:
  CollectorPause() noexcept : was_enabled_(PyGC_Disable() != 0) {}
  CollectorPause(const CollectorPause&) = delete;
  CollectorPause& operator=(const CollectorPause&) = delete;
  ~CollectorPause() {
    if (was_enabled_) PyGC_Enable();
  }

 private:
  bool was_enabled_;
};

// Builds Python objects from JSON text in one pass. Containers are kept on explicit stacks, so
// the depth of the machine stack does not grow with the nesting of the text (which the parser
// bounds at 127 levels anyway).
class TextReader {
 public:
  // The parser lets no more than 127 containers be open at once.
  explicit TextReader(std::string_view text) : text_(text), p_(text), known_(kFrames) { frames_.reserve(kFrames); }
  TextReader(const TextReader&) = delete;
  TextReader& operator=(const TextReader&) = delete;
  ~TextReader() {
    for (PyObject* item : items_) Py_DECREF(item);
    for (const Frame& frame : frames_) {
      Py_XDECREF(frame.dict);
      Py_XDECREF(frame.key);
    }
    for (const std::vector<KnownKey>& keys : known_) {
      for (const KnownKey& known : keys) Py_DECREF(known.key);
    }
  }

  PyResult<TextConversion> run();

 private:
  using Event = json::Parser::Event;
  static constexpr std::size_t kFrames = 128;

  // An open array (`dict` null: its elements so far are `items_` from `base` on) or an open
  // object (`dict`, and the key whose value is being read).
  struct Frame {
    PyObject* dict;
    PyObject* key;
    std::size_t base;
    bool first;
    std::size_t members = 0;  // of an object: its members so far
  };

  // A key of the last object read at some depth, with its text where that was a view into the
  // answer: the object that follows there (the next row) most likely has the same keys in the
  // same order, which are then taken without being scanned, hashed or looked up.
  struct KnownKey {
    PyObject* key;          // owned
    std::string_view text;  // null when the key's text was not a view into the answer
  };

  // Takes the reference; false with MemoryError set when the stack cannot grow.
  bool push_item(PyObject* item) noexcept {
    if (push(items_, item)) return true;
    Py_DECREF(item);
    return false;
  }

  static bool is_scalar(Event event) noexcept { return event >= Event::Null && event <= Event::String; }

  // A new reference, or null with a Python error set.
  static PyObject* scalar_to_python(Event event, const json::Parser::Scalar& scalar) {
    switch (event) {
      case Event::Null: return new_reference(Py_None);
      case Event::False: return new_reference(Py_False);
      case Event::True: return new_reference(Py_True);
      case Event::Number: return number_to_python(scalar.number);
      default: return text_to_python(scalar.text);
    }
  }

  // Of the open object at the top: its next key, made and kept in the frame, and the first event
  // of the member's value; or the object's end.
  PyResult<Event> next_member(Frame& open, json::Parser::Scalar& scalar) {
    std::vector<KnownKey>& known = known_[frames_.size() - 1];
    const std::size_t at = open.members;
    const std::string_view expected = at < known.size() ? known[at].text : std::string_view();
    const Event event = p_.next_member(open.first, scalar, expected);
    if (event != Event::String) return event;
    ++open.members;
    if (expected.data() != nullptr && scalar.text.data() == expected.data()) {
      open.key = new_reference(known[at].key);
    } else {
      open.key = keys_.get(scalar.text);
      if (open.key == nullptr) return vpy::raised();
      const bool in_answer = scalar.text.data() >= text_.data() && scalar.text.data() < text_.data() + text_.size();
      KnownKey now{new_reference(open.key), in_answer ? scalar.text : std::string_view()};
      if (at < known.size()) {
        Py_DECREF(known[at].key);
        known[at] = now;
      } else if (!push(known, now)) {
        Py_DECREF(now.key);
        return vpy::raised();
      }
    }
    return p_.next_value(scalar);
  }

  // False with MemoryError set when the vector cannot grow.
  template <class T>
  static bool push(std::vector<T>& to, T item) noexcept {
    try {
      to.push_back(std::move(item));
      return true;
    } catch (const std::bad_alloc&) {
      PyErr_NoMemory();
      return false;
    }
  }

  // Takes the reference. A repeated key keeps its first place and takes the last value.
  static bool set_member(Frame& open, PyObject* value) {
    const int status = PyDict_SetItem(open.dict, open.key, value);
    Py_DECREF(value);
    Py_CLEAR(open.key);
    return status == 0;
  }

  // The finished array of the top frame: a list of exactly its elements.
  PyObject* take_list(std::size_t base) {
    const std::size_t count = items_.size() - base;
    PyObject* list = PyList_New(static_cast<Py_ssize_t>(count));
    if (list == nullptr) return nullptr;
    for (std::size_t i = 0; i < count; ++i) {
      // Fills a slot of the new list, which takes the reference.
      PyList_SetItem(list, static_cast<Py_ssize_t>(i), items_[base + i]);
    }
    items_.resize(base);
    return list;
  }

  std::string_view text_;
  json::Parser p_;
  KeyCache keys_;
  std::vector<PyObject*> items_;               // owned references
  std::vector<Frame> frames_;                  // owned references in `dict` and `key`
  std::vector<std::vector<KnownKey>> known_;  // by depth, each depth from the start
};

PyResult<TextConversion> TextReader::run() {
  CollectorPause pause;
  json::Parser::Scalar scalar;
  Event event = p_.next_value(scalar);
  for (;;) {
    PyObject* value;  // the finished value, a new reference
    if (is_scalar(event)) {
      value = scalar_to_python(event, scalar);
    } else if (event == Event::Array) {
      frames_.push_back(Frame{nullptr, nullptr, items_.size(), true, 0});
      event = p_.next_element(frames_.back().first, scalar);
      continue;
    } else if (event == Event::Object) {
      PyObject* dict = PyDict_New();
      if (dict == nullptr) return vpy::raised();
      frames_.push_back(Frame{dict, nullptr, 0, true, 0});
      event = VPY_TRY(next_member(frames_.back(), scalar));
      continue;
    } else if (event == Event::End) {
      Frame& done = frames_.back();
      value = done.dict != nullptr ? std::exchange(done.dict, nullptr) : take_list(done.base);
      frames_.pop_back();
    } else {
      return TextConversion(p_.take_failure());
    }
    if (value == nullptr) return vpy::raised();
    if (frames_.empty()) {
      Ref whole = Ref::steal(value);
      if (auto end = p_.end(); !end.ok()) return TextConversion(std::move(end).error());
      return TextConversion(std::move(whole));
    }
    // The value goes into its container, and so do the scalars that follow it there.
    Frame& parent = frames_.back();
    for (;;) {
      if (!(parent.dict == nullptr ? push_item(value) : set_member(parent, value))) return vpy::raised();
      event = parent.dict == nullptr ? p_.next_element(parent.first, scalar) : VPY_TRY(next_member(parent, scalar));
      if (!is_scalar(event)) break;
      value = scalar_to_python(event, scalar);
      if (value == nullptr) return vpy::raised();
    }
  }
}

}  // namespace

PyResult<TextConversion> json_text_to_python(std::string_view text) { return TextReader(text).run(); }

PyResult<Ref> json_value_to_python(const json::Value& value) {
  switch (value.type()) {
    case json::Value::Type::Null:
      return vpy::none();
    case json::Value::Type::Bool:
      return vpy::boolean(value.as_bool());
    case json::Value::Type::Number:
      return vpy::checked(number_to_python(value.as_number()));
    case json::Value::Type::String:
      return vpy::checked(text_to_python(value.as_string()));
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
        Ref key = VPY_TRY(vpy::checked(text_to_python(member.key)));
        Ref item = VPY_TRY(json_value_to_python(member.value));
        VPY_TRY(vpy::checked_status(PyDict_SetItem(dict.get(), key.get(), item.get())));
      }
      return dict;
    }
  }
  return vpy::none();
}

}  // namespace voram_py::json_convert
