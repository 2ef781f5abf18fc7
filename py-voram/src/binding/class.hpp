// Python classes around native values: type objects, wrapping, type tests and borrows.
//
// How to define a class:
// 1. Write the native type (the value each Python object owns), e.g.
//      struct PyNodeMetadata { std::optional<bool> exclude_from_output; ...;
//                              static const vpy::ClassDef& class_def(); };
//    A class whose objects share another class's storage (a subclass made in C++) declares
//    `using Storage = Base;` and holds nothing itself.
// 2. Define `class_def()` in the class's .cpp, returning a static ClassDef: the Python name, the
//    docstring ("Name(params)\n--\n\ndescription" when there is a text signature), methods and
//    getters/setters made with the macros of entry.hpp, extra slots (Py_tp_new makes the class
//    callable; without it Python cannot instantiate the class), class attributes.
// 3. Use `vpy::PyClass<PyNodeMetadata>`:
//      wrap(value)               a new object owning `value`
//      check(obj)                obj is an instance of the class or of a subclass
//      shared(self) / exclusive(self)
//                                test + borrow a receiver; the guard releases at scope end
//      copy(obj)                 test + shared borrow + deep copy of the value
//    Arguments are taken with `CopyOf<C>`, `Shared<C>` or `Exclusive<C>` (convert.hpp), which
//    add the argument prefix to the type error.
// Borrows never outlive the call that took them. An exclusive borrow may be held while the
// interpreter lock is released; any other use of the object fails at once meanwhile.
#pragma once

#include <Python.h>

#include <cstddef>
#include <new>
#include <span>
#include <type_traits>
#include <utility>

#include "binding/errors.hpp"
#include "binding/ref.hpp"
#include "voram_py_core/borrow_flag.hpp"

namespace vpy {

// A class attribute computed when the type object is made (after the type exists, so `make`
// may obtain the class itself, e.g. for instances stored on it).
struct ClassAttr {
  const char* name;
  PyResult<Ref> (*make)();
};

struct ClassDef {
  const char* name;                          // the Python name; the full name is "builtins.{name}"
  const char* doc = "";                      // "" makes no docstring slot (__doc__ None)
  PyTypeObject* (*base)() = nullptr;         // the base class's PyClass<..>::type; null: object
  bool subclassable = false;
  PyMethodDef* methods = nullptr;            // null-terminated, static storage
  PyGetSetDef* getset = nullptr;             // null-terminated, static storage
  std::span<const PyType_Slot> slots = {};   // further slots, no terminator
  std::span<const ClassAttr> attributes = {};
};

template <class V>
struct ObjectOf {
  PyObject ob_base;
  voram_py_core::BorrowFlag borrow;
  V value;
};

template <class C, class = void>
struct StorageOf {
  using type = C;
};
template <class C>
struct StorageOf<C, std::void_t<typename C::Storage>> {
  using type = typename C::Storage;
};

namespace detail {

struct TypeCell {
  PyTypeObject* type = nullptr;  // owned for the life of the process once made
};

PyResult<PyTypeObject*> make_type(TypeCell& cell, const ClassDef& def, std::size_t basicsize,
                                  destructor dealloc);
// As make_type; an error becomes RuntimeError "An error occurred while initializing class {}".
PyResult<PyTypeObject*> type_for_module(TypeCell& cell, const ClassDef& def, std::size_t basicsize,
                                        destructor dealloc);
// As make_type; an error is printed as unraisable and becomes a panic.
PyTypeObject* type_or_panic(TypeCell& cell, const ClassDef& def, std::size_t basicsize, destructor dealloc);

voram_client::Err<Raised> raise_borrow_error(bool exclusive);
PyResult<Ref> allocate(PyTypeObject* type);

// Releasing an object drops its value, which may release the objects the value refers to, and
// so on down a chain of any length (a context inside a branch of a context...). The first release
// on a thread runs to the end; a value whose object is released while it runs is queued instead
// of dropped, and the first release drops the queued values one after the other, so the native
// stack stays as deep as one release whatever the length of the chain.
class ReleaseChain {
 public:
  // Starts a release; `outermost` tells whether no other release of this thread is running.
  ReleaseChain() noexcept;
  // The outermost release drops every value queued while it ran.
  ~ReleaseChain();
  ReleaseChain(const ReleaseChain&) = delete;
  ReleaseChain& operator=(const ReleaseChain&) = delete;

  bool outermost() const noexcept { return outermost_; }

  // Moves a value into the queue of the running outermost release. When there is no memory for
  // that, the value stays where it is, to be dropped at once.
  template <class V>
  void defer(V& value) noexcept {
    try {
      queue(new Queued<V>(std::move(value)));
    } catch (const std::bad_alloc&) {
    }
  }

  struct QueuedValue {
    virtual ~QueuedValue() = default;
    QueuedValue* next = nullptr;
  };

 private:
  template <class V>
  struct Queued final : QueuedValue {
    explicit Queued(V&& v) noexcept : value(std::move(v)) {}
    V value;
  };
  static void queue(QueuedValue* value) noexcept;

  bool outermost_;
};

}  // namespace detail

// The borrow of one object's value for the rest of a call; released when the guard ends.
template <class V, bool Exclusive>
class BorrowRef {
 public:
  using Access = std::conditional_t<Exclusive, V, const V>;

  explicit BorrowRef(ObjectOf<V>* obj) noexcept : obj_(obj) {}
  BorrowRef(BorrowRef&& other) noexcept : obj_(std::exchange(other.obj_, nullptr)) {}
  BorrowRef(const BorrowRef&) = delete;
  BorrowRef& operator=(const BorrowRef&) = delete;
  BorrowRef& operator=(BorrowRef&&) = delete;
  ~BorrowRef() {
    if (obj_ == nullptr) return;
    if constexpr (Exclusive) {
      obj_->borrow.release_exclusive();
    } else {
      obj_->borrow.release_shared();
    }
  }
  Access& operator*() const noexcept { return obj_->value; }
  Access* operator->() const noexcept { return &obj_->value; }
  PyObject* object() const noexcept { return &obj_->ob_base; }

 private:
  ObjectOf<V>* obj_;
};

template <class V>
using SharedRef = BorrowRef<V, false>;
template <class V>
using ExclusiveRef = BorrowRef<V, true>;

template <class C>
class PyClass {
 public:
  using Value = typename StorageOf<C>::type;
  using Object = ObjectOf<Value>;

  static const char* name() { return C::class_def().name; }

  // For the module body: a failure is returned as RuntimeError "An error occurred while
  // initializing class {}".
  static PyResult<PyTypeObject*> type_for_module() {
    return detail::type_for_module(cell(), C::class_def(), sizeof(Object), &dealloc);
  }
  // The type object, made on first need; a failure is a panic.
  static PyTypeObject* type() {
    if (PyTypeObject* t = cell().type) return t;
    return detail::type_or_panic(cell(), C::class_def(), sizeof(Object), &dealloc);
  }

  static bool check(PyObject* obj) { return PyObject_TypeCheck(obj, type()); }

  static PyResult<Ref> wrap(Value value) { return wrap_as(type(), std::move(value)); }

  // A new object of `type` (the class or a subclass of it, as a constructor receives it).
  static PyResult<Ref> wrap_as(PyTypeObject* type, Value value) {
    static_assert(std::is_nothrow_move_constructible_v<Value>);
    Ref obj = VPY_TRY(detail::allocate(type));
    auto* o = reinterpret_cast<Object*>(obj.get());
    new (&o->borrow) voram_py_core::BorrowFlag();
    new (&o->value) Value(std::move(value));
    return obj;
  }

  // Receiver forms: the type error stands alone (no argument prefix).
  static PyResult<SharedRef<Value>> shared(PyObject* obj) { return borrow<false>(obj); }
  static PyResult<ExclusiveRef<Value>> exclusive(PyObject* obj) { return borrow<true>(obj); }

  // Test, shared borrow, deep copy, release. A class whose plain copy is not the deep copy
  // provides `static Value copy_value(const Value&)`.
  static PyResult<Value> copy(PyObject* obj) {
    auto guard = VPY_TRY(shared(obj));
    if constexpr (requires(const Value& v) { C::copy_value(v); }) {
      return C::copy_value(*guard);
    } else {
      return Value(*guard);
    }
  }

 private:
  template <bool Exclusive>
  static PyResult<BorrowRef<Value, Exclusive>> borrow(PyObject* obj) {
    if (!check(obj)) return raise_type_check(obj, name());
    auto* o = reinterpret_cast<Object*>(obj);
    const bool taken = Exclusive ? o->borrow.try_exclusive() : o->borrow.try_shared();
    if (!taken) return detail::raise_borrow_error(Exclusive);
    return BorrowRef<Value, Exclusive>(o);
  }
  static detail::TypeCell& cell() {
    static detail::TypeCell c;
    return c;
  }
  static void dealloc(PyObject* self) {
    PyTypeObject* tp = Py_TYPE(self);
    detail::ReleaseChain chain;
    Value& value = reinterpret_cast<Object*>(self)->value;
    if (!chain.outermost()) chain.defer(value);
    value.~Value();
    auto free_fn = reinterpret_cast<freefunc>(PyType_GetSlot(tp, Py_tp_free));
    free_fn(self);
    Py_DECREF(tp);
  }
};

}  // namespace vpy
