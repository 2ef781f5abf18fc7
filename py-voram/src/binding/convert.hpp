// Converting Python objects to native values of the basic kinds (FromPy<T>::convert).
//
// Each converter raises the binding layer's exact errors; the argument binder (args.hpp) adds
// the argument prefix. Kinds:
//   std::string, std::string_view   a str or subclass; "PyString" type error; the interpreter's
//                                   encoding error. A view lives as long as the object.
//   bool                            True/False, or NumPy's boolean scalar; "PyBool" type error
//   std::int64_t                    an int or an object with __index__; the interpreter's errors
//   narrower integers               as int64, then OverflowError "out of range integral type
//                                   conversion attempted"
//   std::uint64_t                   __index__, then unsigned; the interpreter's errors
//   double                          the interpreter's float conversion
//   std::optional<T>                None is absent
//   std::vector<T>                  a sequence that is not a str: "Can't extract `str` to `Vec`",
//                                   "Sequence" type error, or the first item's error; its items
//                                   as iteration gives them (its length is only a hint)
//   std::pair<A, B>, std::tuple<..> a tuple (or subclass) of exactly that length: "PyTuple" type
//                                   error, ValueError "expected tuple of length {}, but got tuple
//                                   of length {}"
//   PyObject*                       any object, borrowed
//   CopyOf<C>, Shared<C>, Exclusive<C>
//                                   an object of class C (or a subclass): a deep copy of its value,
//                                   or a borrow guard; type error with the class's Python name
#pragma once

#include <Python.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "binding/class.hpp"
#include "binding/errors.hpp"
#include "binding/ref.hpp"

namespace vpy {

template <class T, class Enable = void>
struct FromPy;

template <class C>
struct CopyOf {};
template <class C>
struct Shared {};
template <class C>
struct Exclusive {};

namespace detail {
PyResult<bool> convert_bool(PyObject* obj);
PyResult<long long> convert_i64(PyObject* obj);
PyResult<unsigned long long> convert_u64(PyObject* obj);
PyResult<double> convert_f64(PyObject* obj);
voram_client::Err<Raised> raise_out_of_range();
// The list kinds reserve at most this many bytes ahead of their items.
inline constexpr std::size_t kReserveCap = 64 * 1024;
// Checks the list shape: not a str, a sequence; returns an iterator over it and, as a hint only,
// the length the sequence reports (0 when it reports none).
PyResult<Ref> sequence_iterator(PyObject* obj, Py_ssize_t* size_hint);
PyResult<void> check_tuple(PyObject* obj, std::size_t length);
}  // namespace detail

template <>
struct FromPy<PyObject*> {
  static PyResult<PyObject*> convert(PyObject* obj) { return obj; }
};

template <>
struct FromPy<std::string_view> {
  static PyResult<std::string_view> convert(PyObject* obj) { return utf8_of(obj); }
};

template <>
struct FromPy<std::string> {
  static PyResult<std::string> convert(PyObject* obj) { return std::string(VPY_TRY(utf8_of(obj))); }
};

template <>
struct FromPy<bool> {
  static PyResult<bool> convert(PyObject* obj) { return detail::convert_bool(obj); }
};

template <>
struct FromPy<double> {
  static PyResult<double> convert(PyObject* obj) { return detail::convert_f64(obj); }
};

template <class I>
struct FromPy<I, std::enable_if_t<std::is_integral_v<I> && !std::is_same_v<I, bool>>> {
  static PyResult<I> convert(PyObject* obj) {
    if constexpr (std::is_unsigned_v<I> && sizeof(I) == 8) {
      return static_cast<I>(VPY_TRY(detail::convert_u64(obj)));
    } else {
      static_assert(sizeof(I) <= 8);
      long long value = VPY_TRY(detail::convert_i64(obj));
      if constexpr (!(std::is_signed_v<I> && sizeof(I) == 8)) {
        if (value < static_cast<long long>(std::numeric_limits<I>::min()) ||
            value > static_cast<long long>(std::numeric_limits<I>::max()))
          return detail::raise_out_of_range();
      }
      return static_cast<I>(value);
    }
  }
};

template <class T>
struct FromPy<std::optional<T>> {
  using Inner = typename decltype(FromPy<T>::convert(std::declval<PyObject*>()))::value_type;
  static PyResult<std::optional<Inner>> convert(PyObject* obj) {
    if (obj == nullptr || obj == Py_None) return std::optional<Inner>();
    return std::optional<Inner>(VPY_TRY(FromPy<T>::convert(obj)));
  }
};

template <class T>
struct FromPy<std::vector<T>> {
  // A view into an item would not outlive the item, which a sequence may make on the fly.
  static_assert(!std::is_same_v<T, std::string_view>, "convert list items to std::string");
  using Item = typename decltype(FromPy<T>::convert(std::declval<PyObject*>()))::value_type;
  static PyResult<std::vector<Item>> convert(PyObject* obj) {
    Py_ssize_t size_hint = 0;
    Ref iterator = VPY_TRY(detail::sequence_iterator(obj, &size_hint));
    std::vector<Item> items;
    // The length a sequence reports only sizes the first allocation: iterating decides how many
    // items there are, and a length that overstates them must not allocate for them.
    items.reserve(std::min(static_cast<std::size_t>(size_hint), detail::kReserveCap / sizeof(Item)));
    while (Ref item = Ref::steal(PyIter_Next(iterator.get()))) {
      items.push_back(VPY_TRY(FromPy<T>::convert(item.get())));
    }
    if (PyErr_Occurred() != nullptr) return raised();
    return items;
  }
};

template <class... T>
struct FromPy<std::tuple<T...>> {
  using Value = std::tuple<typename decltype(FromPy<T>::convert(std::declval<PyObject*>()))::value_type...>;
  static PyResult<Value> convert(PyObject* obj) {
    VPY_TRY(detail::check_tuple(obj, sizeof...(T)));
    return convert_items(obj, std::index_sequence_for<T...>{});
  }

 private:
  template <std::size_t... I>
  static PyResult<Value> convert_items(PyObject* obj, std::index_sequence<I...>) {
    Value out;
    bool ok = true;
    // Items in order; the first failure stops the rest.
    ((ok = ok && convert_one<I>(obj, out)), ...);
    if (!ok) return raised();
    return out;
  }
  template <std::size_t I>
  static bool convert_one(PyObject* obj, Value& out) {
    using Item = std::tuple_element_t<I, std::tuple<T...>>;
    auto item = FromPy<Item>::convert(PyTuple_GetItem(obj, static_cast<Py_ssize_t>(I)));
    if (!item.ok()) return false;
    std::get<I>(out) = std::move(item).value();
    return true;
  }
};

template <class A, class B>
struct FromPy<std::pair<A, B>> {
  using Value = std::pair<typename decltype(FromPy<A>::convert(std::declval<PyObject*>()))::value_type,
                          typename decltype(FromPy<B>::convert(std::declval<PyObject*>()))::value_type>;
  static PyResult<Value> convert(PyObject* obj) {
    auto both = VPY_TRY(FromPy<std::tuple<A, B>>::convert(obj));
    return Value(std::move(std::get<0>(both)), std::move(std::get<1>(both)));
  }
};

template <class C>
struct FromPy<CopyOf<C>> {
  static PyResult<typename PyClass<C>::Value> convert(PyObject* obj) { return PyClass<C>::copy(obj); }
};

template <class C>
struct FromPy<Shared<C>> {
  static PyResult<SharedRef<typename PyClass<C>::Value>> convert(PyObject* obj) { return PyClass<C>::shared(obj); }
};

template <class C>
struct FromPy<Exclusive<C>> {
  static PyResult<ExclusiveRef<typename PyClass<C>::Value>> convert(PyObject* obj) {
    return PyClass<C>::exclusive(obj);
  }
};

}  // namespace vpy
