// Helpers shared by the expression API's sources: wrapping plan values in new objects, and
// conversion attempts that leave no Python error behind when they fail.
#pragma once

#include <Python.h>

#include <optional>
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

inline std::optional<voram_client::Expression> attempt_expression(PyObject* obj) {
  auto copy = attempt<vpy::CopyOf<PyExpression>>(obj);
  if (!copy) return std::nullopt;
  return std::move(copy->value);
}

}  // namespace voram_py
