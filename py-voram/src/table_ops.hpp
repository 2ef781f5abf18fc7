// Sort keys and sort directions (the class SortOrder, not a module attribute, with its members ASC
// and DESC), and the level operations of a breakdown, read from the loose forms Python code gives.
#pragma once

#include <Python.h>

#include <cstdint>
#include <vector>

#include "binding/class.hpp"
#include "voram_client/node_group_builders/breakdown.hpp"
#include "voram_client/table.hpp"

namespace voram_py {

struct PySortOrder {
  std::uint8_t value;  // 0 ascending, 1 descending
  static const vpy::ClassDef& class_def();
};

// Whether a sort direction is descending: a direction word (str), a SortOrder, or an object whose
// `name` is a str holding a direction word (ValueError "Invalid sort direction '{}'" for any other
// name). Anything else: TypeError "Expected sort direction 'asc'/'desc' or SortOrder".
vpy::PyResult<bool> extract_order(PyObject* value);

// One sort key: an Expression object (ascending, nulls first), a column name (ascending, nulls
// last), a dict with the expression or column keys and optional direction and nulls_last keys,
// or an object with the attributes column/expression, order and nulls_last.
vpy::PyResult<voram_client::table::SortBy> sort_spec(PyObject* value);

// A list or tuple of sort keys, or one sort key. The first refused key's error is raised.
vpy::PyResult<std::vector<voram_client::table::SortBy>> extract_sort_list(PyObject* value);

// One operation dict: {"type": "sort", "by": keys}, {"type": "filter", "condition": Expression} or
// {"type": "limit", "limit"?: u32, "offset"?: i64}; the type in any letter case.
vpy::PyResult<voram_client::LevelOperation> extract_operation(PyObject* value);

// One level operation with its optional level range: a tuple (levels or None, operation), a dict
// {"operation": ..., "levels"?: (start, end)}, or an operation dict applying to every level.
vpy::PyResult<voram_client::LevelOperationPair> level_operation(PyObject* value);

// A list of level operations, or one level operation.
vpy::PyResult<std::vector<voram_client::LevelOperationPair>> extract_level_operations_list(PyObject* value);

}  // namespace voram_py
