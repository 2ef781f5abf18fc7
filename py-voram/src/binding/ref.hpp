// Owning object handles and the error convention of the binding layer.
//
// How to use:
// - Hold every new reference in a `Ref`; it releases on every path, errors included. Use
//   `Ref::steal` for a new reference a C API call returned, `Ref::borrow` to take another share.
// - A fallible step returns `PyResult<T>`. Its error, `Raised`, means "the interpreter's error
//   indicator is set and says what went wrong": set the error (see errors.hpp), then
//   `return vpy::raised();`. `VPY_TRY(expr)` unwraps a PyResult or returns its error.
// - `checked(ptr)` turns a C API result (null = error set) into a PyResult<Ref>.
// A Ref must only be released with the interpreter lock held.
#pragma once

#include <Python.h>

#include <utility>

#include "voram_client/result.hpp"

namespace vpy {

// The interpreter's error indicator is set.
struct Raised {};

template <class T>
using PyResult = voram_client::Result<T, Raised>;

inline voram_client::Err<Raised> raised() noexcept { return voram_client::Err<Raised>{Raised{}}; }

class Ref {
 public:
  Ref() noexcept = default;
  Ref(const Ref& other) noexcept : p_(other.p_) { Py_XINCREF(p_); }
  Ref(Ref&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
  Ref& operator=(Ref other) noexcept {
    std::swap(p_, other.p_);
    return *this;
  }
  ~Ref() { Py_XDECREF(p_); }

  // Takes ownership of a new reference (null allowed).
  static Ref steal(PyObject* p) noexcept { return Ref(p); }
  // Takes another share of a borrowed reference (null allowed).
  static Ref borrow(PyObject* p) noexcept {
    Py_XINCREF(p);
    return Ref(p);
  }

  PyObject* get() const noexcept { return p_; }
  // Gives up ownership: the caller now owns the reference.
  PyObject* release() noexcept { return std::exchange(p_, nullptr); }
  explicit operator bool() const noexcept { return p_ != nullptr; }

 private:
  explicit Ref(PyObject* p) noexcept : p_(p) {}
  PyObject* p_ = nullptr;
};

// A new reference returned by a C API call; null means the call set an error.
inline PyResult<Ref> checked(PyObject* new_ref) noexcept {
  if (new_ref == nullptr) return raised();
  return Ref::steal(new_ref);
}

// A C API status (negative means the call set an error).
inline PyResult<void> checked_status(int status) noexcept {
  if (status < 0) return raised();
  return {};
}

inline Ref none() noexcept { return Ref::borrow(Py_None); }
inline Ref boolean(bool value) noexcept { return Ref::borrow(value ? Py_True : Py_False); }

}  // namespace vpy

// Unwraps a PyResult, or returns its error from the enclosing function.
#define VPY_TRY(...) VORAM_TRY(__VA_ARGS__)
