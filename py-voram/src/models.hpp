// NodeMetadata and the string enumerations DataType and JoinMode with their argument conversions.
#pragma once

#include <Python.h>

#include <cstdint>
#include <optional>
#include <string>

#include "binding/class.hpp"
#include "binding/ref.hpp"
#include "voram_client/expressions.hpp"
#include "voram_client/join.hpp"

namespace voram_py {

struct PyNodeMetadata {
  std::optional<bool> exclude_from_output;
  std::optional<std::string> source;
  static const vpy::ClassDef& class_def();
};

// The plan's own column types and join modes.
using DataTypeCode = voram_client::DataType;
using JoinModeCode = voram_client::JoinMode;

// The native types of the member-less classes PyDataType and PyJoinMode; the conversions below
// produce them, and no Python object of either class is ever made.
struct PyDataType {
  DataTypeCode value;
  static const vpy::ClassDef& class_def();
};
struct PyJoinMode {
  JoinModeCode value;
  static const vpy::ClassDef& class_def();
};

// A `data_type` argument: a member of DataType (any object whose class carries the marker
// `_voram_datatype_marker`, read through its `value`) or the exact text of a member name.
// Errors: ValueError "Invalid datatype" / "Unknown datatype", a TypeError of the member's value
// with the argument prefix "data_type".
vpy::PyResult<PyDataType> extract_data_type(PyObject* value);
// The same for `join_mode`: marker `_voram_join_mode_marker`, ValueError "Invalid join mode" /
// "Unknown join mode", argument prefix "join_mode".
vpy::PyResult<PyJoinMode> extract_join_mode(PyObject* value);

// Builds a string enumeration with `enum.StrEnum` (functional form), or from executed source
// where the interpreter has no StrEnum. `members` maps member names to value texts.
vpy::PyResult<vpy::Ref> create_str_enum(std::string_view name, PyObject* members);

// Build, mark and add DataType (then PyDataType a second time) / JoinMode (then PyJoinMode).
vpy::PyResult<void> register_data_types_module(PyObject* module);
vpy::PyResult<void> register_join_mode_module(PyObject* module);

}  // namespace voram_py
