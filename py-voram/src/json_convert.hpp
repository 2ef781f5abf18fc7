// Python objects to JSON values and back, for the parameters of HTTP source columns.
#pragma once

#include <Python.h>

#include "binding/ref.hpp"
#include "voram_client/json/value.hpp"

namespace voram_py::json_convert {

// None, date-times and dates (as ISO texts), bool, int (signed 64-bit), finite float, str, list and
// dict (str keys, in the dict's order). Errors: ValueError "Invalid float value for JSON", TypeError
// "Cannot convert Python type '{}' to JSON", the str conversion error of a key, the interpreter's
// OverflowError, and RecursionError for nesting too deep (a list holding itself included).
vpy::PyResult<voram_client::json::Value> python_to_json_value(PyObject* obj);

// A new Python object: None, bool, int, float (also for unsigned integers from 2**63 on), str,
// list, dict in member order.
vpy::PyResult<vpy::Ref> json_value_to_python(const voram_client::json::Value& value);

}  // namespace voram_py::json_convert
