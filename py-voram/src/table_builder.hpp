// The table-pipeline API: TableBuilder, its fork, partition, breakdown and unpivot companions,
// the source-column classes, and the module functions sql_column, http_column, execute_nodes.
#pragma once

#include <Python.h>

#include <variant>

#include "binding/args.hpp"
#include "binding/class.hpp"

namespace voram_py {

// Native values still to come hold nothing yet.
struct PyTableBuilder {
  static const vpy::ClassDef& class_def();
};
struct PyForkContext {
  static const vpy::ClassDef& class_def();
};
struct PyForkBranchBuilder {
  static const vpy::ClassDef& class_def();
};
struct PyPartitionContext {
  static const vpy::ClassDef& class_def();
};
struct PyPartitionBranchBuilder {
  static const vpy::ClassDef& class_def();
};
struct PyBreakdownBuilder {
  static const vpy::ClassDef& class_def();
};
struct PyUnpivotBuilder {
  static const vpy::ClassDef& class_def();
};

// The holders carried by the two source-node variants (the column's name and its value node).
struct PySqlValueNode {
  static const vpy::ClassDef& class_def();
};
struct PyHttpValueNode {
  static const vpy::ClassDef& class_def();
};

// A source column: exactly one variant. Objects are always of a variant class, which shares
// this storage; `SourceNode` itself cannot be instantiated but can be subclassed.
struct SourceNode {
  std::variant<PySqlValueNode, PyHttpValueNode> node;
  static const vpy::ClassDef& class_def();
};
struct SourceNode_SqlNode {
  using Storage = SourceNode;
  static const vpy::ClassDef& class_def();
};
struct SourceNode_HttpNode {
  using Storage = SourceNode;
  static const vpy::ClassDef& class_def();
};

// Module functions (bodies; their table rows are in module.cpp).
vpy::PyResult<vpy::Ref> sql_column(PyObject* module, const vpy::CallArgs& call);
vpy::PyResult<vpy::Ref> http_column(PyObject* module, const vpy::CallArgs& call);
vpy::PyResult<vpy::Ref> execute_nodes(PyObject* module, const vpy::CallArgs& call);

}  // namespace voram_py
