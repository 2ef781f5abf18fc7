// Helpers shared by the expression API's sources: wrapping plan values in new objects, and
// conversion attempts that leave no Python error behind when they fail.
#pragma once

#include <Python.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "binding/convert.hpp"
#include "expressions.hpp"

namespace voram_py {

inline vpy::PyResult<vpy::Ref> wrap(voram_client::Expression e) {
  return vpy::PyClass<PyExpression>::wrap(PyExpression{std::move(e)});
}
inline vpy::PyResult<vpy::Ref> wrap(voram_client::Condition c) {
  return vpy::PyClass<PyCondition>::wrap(PyCondition{std::move(c)});
}

inline voram_client::Expression literal(voram_client::PredicateValue v) {
  return voram_client::expr::Value{std::move(v)};
}

// Converts `obj` as T (convert.hpp); on failure the error is dropped and nothing is returned.
template <class T>
auto attempt(PyObject* obj) -> std::optional<typename decltype(vpy::FromPy<T>::convert(obj))::value_type> {
  auto result = vpy::FromPy<T>::convert(obj);
  if (!result) {
    PyErr_Clear();
    return std::nullopt;
  }
  return std::move(result).value();
}

// The attempts of the argument rules that try one kind after another. Each gives the same result
// as `attempt` of its kind, but passes over at once, without raising an error only to drop it,
// the objects that certainly fail: instances of the other exact built-in types (an int, a float
// or a str runs no code of its own in a conversion to another kind). Any other object goes
// through the conversion, its own conversion methods included.

inline std::optional<voram_client::Expression> attempt_expression(PyObject* obj) {
  if (!vpy::PyClass<PyExpression>::check(obj)) return std::nullopt;
  auto copy = attempt<vpy::CopyOf<PyExpression>>(obj);
  if (!copy) return std::nullopt;
  return std::move(copy->value);
}

inline std::optional<bool> attempt_bool(PyObject* obj) {
  if (obj == Py_True) return true;
  if (obj == Py_False) return false;
  if (PyLong_CheckExact(obj) || PyFloat_CheckExact(obj) || PyUnicode_CheckExact(obj)) return std::nullopt;
  return attempt<bool>(obj);
}

inline std::optional<std::int64_t> attempt_int(PyObject* obj) {
  if (PyFloat_CheckExact(obj) || PyUnicode_CheckExact(obj)) return std::nullopt;
  return attempt<std::int64_t>(obj);
}

inline std::optional<double> attempt_float(PyObject* obj) {
  if (PyUnicode_CheckExact(obj)) return std::nullopt;
  return attempt<double>(obj);
}

inline std::optional<std::string> attempt_text(PyObject* obj) {
  if (!PyUnicode_Check(obj)) return std::nullopt;
  return attempt<std::string>(obj);
}

}  // namespace voram_py
