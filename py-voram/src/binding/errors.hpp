// Raising errors with the binding layer's exact texts, and the panic machinery.
//
// - `raise(PyExc_ValueError, "text")` sets an error and returns the value to `return` from a
//   function returning PyResult. Bytes of the text that are not UTF-8 show as U+FFFD.
// - `raise_type_check(obj, "PyString")` raises TypeError "'{type}' object cannot be converted to
//   '{target}'" with the qualified name of obj's type.
// - `panic("text")` is for failures that cannot be handled (a broken invariant, an interpreter
//   call that must not fail). It throws; the panic guard of the entry point (entry.hpp) turns it
//   into the Python exception `PanicException`, derived from BaseException.
#pragma once

#include <Python.h>

#include <exception>
#include <string>
#include <string_view>

#include "binding/ref.hpp"

namespace vpy {

voram_client::Err<Raised> raise(PyObject* exception_type, std::string_view message);

// Raises `exception_type(message)` whose __cause__ is the error that is pending now.
voram_client::Err<Raised> raise_from_pending(PyObject* exception_type, std::string_view message);

// The qualified name of obj's type, or "<failed to extract type name>".
std::string type_name_of(PyObject* obj);

voram_client::Err<Raised> raise_type_check(PyObject* obj, std::string_view target);

// When the pending error is exactly a TypeError, replaces it by TypeError "argument '{name}':
// {message}" that keeps the original's cause; any other pending error stays as it is.
void add_argument_prefix(std::string_view name);

// Takes the pending error and returns its repr (for panic messages); clears it.
std::string take_pending_error_text();

// The UTF-8 text of a str (or subclass), or an error (TypeError with "PyString", or the
// interpreter's encoding error). The view lives as long as the object.
PyResult<std::string_view> utf8_of(PyObject* obj);

// A C++ exception carrying a panic message; thrown by `panic`, caught by the panic guard.
class Panic : public std::exception {
 public:
  explicit Panic(std::string message) : message_(std::move(message)) {}
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  std::string message_;
};

[[noreturn]] void panic(std::string message);

// For an interpreter call that cannot fail in a way the caller could handle (making a str,
// tuple, list or dict): prints the pending error and panics "Python API call failed". A pending
// MemoryError is no internal failure: it throws std::bad_alloc, which the panic guard raises as
// MemoryError.
[[noreturn]] void panic_api_call_failed();

// The class PanicException (derived from BaseException), created on first use.
PyObject* panic_exception_type();

// Raises PanicException with `message`.
void raise_panic(std::string_view message);

// New Python objects whose creation failing is a panic.
Ref make_str(std::string_view text);
Ref make_int(long long value);

// A str of a text that may quote what comes from outside (libcurl, the system, a server): bytes
// that are not UTF-8 become U+FFFD. Messages of raised errors and of log records are made so.
Ref make_lossy_str(std::string_view text);

}  // namespace vpy
