// The table-pipeline API: TableBuilder, its fork, partition, breakdown and unpivot companions,
// the source-column classes, and the module functions sql_column, http_column, execute_nodes.
#pragma once

#include <Python.h>

#include <optional>
#include <string>
#include <variant>

#include "binding/args.hpp"
#include "binding/class.hpp"
#include "binding/ref.hpp"
#include "voram_client/dsl/fork.hpp"
#include "voram_client/dsl/table_ops.hpp"
#include "voram_client/http_value.hpp"
#include "voram_client/node_group_builders/breakdown_api.hpp"
#include "voram_client/sql_value.hpp"

namespace voram_py {

using Pipeline = voram_client::dsl::table_ops::TableBuilder;

// A `TableBuilder` object always holds a pipeline: while a structural operation has moved its
// own pipeline elsewhere, a placeholder pipeline stands in.
struct PyTableBuilder {
  Pipeline pipeline;
  static const vpy::ClassDef& class_def();
};

// Moves the pipeline out of `slot` and leaves a new placeholder pipeline (a fresh generated name)
// in its place.
Pipeline take_pipeline(Pipeline& slot);

// The docstring of `breakdown`, the same in every class that has it.
extern const char* const kBreakdownDoc;

// The state errors of a finished branch builder.
inline constexpr const char* kForkBranchFinished =
    "Fork branch builder in an invalid state, have you already called finish_branch?";
inline constexpr const char* kPartitionBranchFinished =
    "Partition branch builder in an invalid state, have you already called finish_branch?";

// The builder object whose fork (or partition) made a context; empty once the context's union
// has handed the combined pipeline back.
struct ParentBuilder {
  enum class Kind { TableBuilder, PartitionBranchBuilder, ForkBranchBuilder, Empty };
  Kind kind = Kind::Empty;
  vpy::Ref object;
};

// A fork between Python calls. The fork builder is absent while a branch is open (it travels
// inside the open branch) and after the union.
struct PyForkContext {
  ParentBuilder parent;
  std::optional<voram_client::dsl::ForkBuilder<Pipeline>> builder;
  static const vpy::ClassDef& class_def();
};
// One open branch of a fork context; the branch is absent once finished.
struct PyForkBranchBuilder {
  std::optional<voram_client::dsl::dsl::ForkBranchBuilder<Pipeline>> branch;
  vpy::Ref context;
  static const vpy::ClassDef& class_def();
};
// A partition between Python calls: as a fork context, around a subset builder.
struct PyPartitionContext {
  ParentBuilder parent;
  std::optional<voram_client::dsl::SubsetBuilder<Pipeline>> builder;
  static const vpy::ClassDef& class_def();
};
struct PyPartitionBranchBuilder {
  std::optional<voram_client::dsl::SubsetBranchBuilder<Pipeline>> branch;
  vpy::Ref context;
  static const vpy::ClassDef& class_def();
};
// An expanded breakdown, open for changes until it is turned into a table (then absent).
struct PyBreakdownBuilder {
  std::optional<voram_client::breakdown::api::BreakdownBuilder> builder;
  static const vpy::ClassDef& class_def();
};
// Native value still to come: holds nothing yet.
struct PyUnpivotBuilder {
  static const vpy::ClassDef& class_def();
};

// Writes a context's combined pipeline into the builder object the context was made from and
// returns that object. A finished branch builder refuses it (RuntimeError), as does an object in
// use by another call (the borrow error); the pipeline is then dropped.
vpy::PyResult<vpy::Ref> write_back(ParentBuilder parent, Pipeline combined);

// The holders carried by the two source-node variants: the column's name and its value node.
struct PySqlValueNode {
  std::string name;
  voram_client::sql_value::SqlValueNode node;
  static const vpy::ClassDef& class_def();
};
struct PyHttpValueNode {
  std::string name;
  voram_client::http_value::HttpValueNode node;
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
