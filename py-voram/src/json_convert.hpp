// Python objects to JSON values and back: request parameters, the parameters of HTTP source
// columns, and engine answers.
#pragma once

#include <Python.h>

#include <string_view>
#include <variant>

#include "binding/ref.hpp"
#include "voram_client/json/error.hpp"
#include "voram_client/json/value.hpp"

namespace voram_py::json_convert {

// None, datetime (isoformat), date ("%Y-%m-%d"), bool, int (signed 64-bit), finite float, str,
// list and dict with str keys (the dict's own storage, in its order), tested in that order.
// Errors: ValueError "Invalid float value for JSON", TypeError "Cannot convert Python type '{}'
// to JSON", the str conversion error of a key, the interpreter's OverflowError, whatever the
// date methods raise, and RecursionError for nesting deeper than the interpreter's recursion
// limit (a list holding itself included).
vpy::PyResult<voram_client::json::Value> python_to_json_value(PyObject* obj);

// A new Python object: None, bool, int, float (also for unsigned integers from 2**63 on), str,
// list, dict in member order.
vpy::PyResult<vpy::Ref> json_value_to_python(const voram_client::json::Value& value);

// JSON text read straight into Python objects by the rule of `json_value_to_python`, in one pass
// with no JSON value in between; the dicts of one text share their key objects. Text that is not
// JSON gives the JSON reader's error, with its line and column, exactly as `json::parse` would
// report it. Python errors (MemoryError) are raised.
using TextConversion = std::variant<vpy::Ref, voram_client::json::Error>;
vpy::PyResult<TextConversion> json_text_to_python(std::string_view text);

}  // namespace voram_py::json_convert
