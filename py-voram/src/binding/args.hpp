// Binding a call's arguments to parameters, and converting each one.
//
// How to bind:
//   PyResult<Ref> col(PyObject* /*module*/, const vpy::CallArgs& call) {
//     static constexpr vpy::Params<1> params{"col()", {"name"}, 1};
//     auto args = VPY_TRY(params.bind(call));
//     std::string name = VPY_TRY(args.get<std::string>(0));
//     ...
//   }
// `Params{description, names, required}`: every parameter is positional-or-keyword; the first
// `required` have no default. The description is "{}()" for a module function and "{}.{}()" for
// a method. `bind` raises the binder's TypeErrors (too many positional, unexpected keyword,
// multiple values, missing). `get<T>(i)` converts argument i with FromPy<T> (convert.hpp); a
// TypeError of the conversion gets the argument prefix "argument '{name}': ". An omitted
// parameter converts only as an optional kind: `get<std::optional<T>>(i)` or `get_optional<T>(i)`
// (omitted or None: nullopt); `raw(i)` gives the object, or null when omitted.
#pragma once

#include <Python.h>

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

#include "binding/convert.hpp"
#include "binding/ref.hpp"
#include "voram_py_core/signature.hpp"

namespace vpy {

// The arguments of one call, in either of the interpreter's two conventions.
struct CallArgs {
  PyObject* const* vector = nullptr;  // fast call: positional values, then keyword values
  PyObject* tuple = nullptr;          // tuple-and-dict call (constructors): positional tuple
  Py_ssize_t nargs = 0;
  PyObject* kwnames = nullptr;        // fast call: tuple of keyword names, or null
  PyObject* kwdict = nullptr;         // tuple-and-dict call: keyword dict, or null

  static CallArgs fast(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) noexcept {
    return {args, nullptr, nargs, kwnames, nullptr};
  }
  static CallArgs tuple_dict(PyObject* args, PyObject* kwargs) noexcept {
    return {nullptr, args, args != nullptr ? PyTuple_Size(args) : 0, nullptr, kwargs};
  }
};

namespace detail {
// Fills out[0..params) with borrowed argument objects (null for omitted ones).
PyResult<void> bind(const voram_py_core::Signature& sig, const CallArgs& call, PyObject** out);
}  // namespace detail

// Converts an argument with FromPy<T>, adding the argument prefix to a TypeError.
template <class T>
auto convert_argument(std::string_view name, PyObject* obj) -> decltype(FromPy<T>::convert(obj)) {
  auto result = FromPy<T>::convert(obj);
  if (!result.ok()) add_argument_prefix(name);
  return result;
}

template <std::size_t N>
struct Params;

template <class T>
inline constexpr bool is_optional = false;
template <class T>
inline constexpr bool is_optional<std::optional<T>> = true;

template <std::size_t N>
class Bound {
 public:
  explicit Bound(const Params<N>& params) noexcept : params_(&params) {}

  PyObject* raw(std::size_t i) const noexcept { return values_[i]; }

  template <class T>
  auto get(std::size_t i) const -> decltype(FromPy<T>::convert(std::declval<PyObject*>())) {
    if (values_[i] == nullptr && !is_optional<T>) panic("an omitted argument converted as required");
    return convert_argument<T>(params_->names[i], values_[i]);
  }

  template <class T>
  PyResult<std::optional<typename decltype(FromPy<T>::convert(std::declval<PyObject*>()))::value_type>>
  get_optional(std::size_t i) const {
    return convert_argument<std::optional<T>>(params_->names[i], values_[i]);
  }

 private:
  friend struct Params<N>;
  const Params<N>* params_;
  std::array<PyObject*, N> values_{};
};

template <std::size_t N>
struct Params {
  std::string_view description;
  std::array<std::string_view, N> names;
  std::size_t required = N;

  voram_py_core::Signature signature() const noexcept { return {description, names, required}; }

  PyResult<Bound<N>> bind(const CallArgs& call) const {
    Bound<N> bound(*this);
    VPY_TRY(detail::bind(signature(), call, bound.values_.data()));
    return bound;
  }
};

}  // namespace vpy
