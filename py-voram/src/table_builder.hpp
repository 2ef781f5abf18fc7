// The table-pipeline API: TableBuilder, its fork, partition, breakdown and unpivot companions,
// the source-column classes, and the module functions sql_column, http_column.
#pragma once

#include <Python.h>

#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "binding/args.hpp"
#include "binding/class.hpp"
#include "binding/ref.hpp"
#include "voram_client/dsl/fork.hpp"
#include "voram_client/dsl/table_ops.hpp"
#include "voram_client/dsl/unpivot.hpp"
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

// The node list of the plan that `pipeline` describes, built from a copy so that the pipeline stays
// as it is. A plan in which two different nodes bear one name could only run by reading one of
// them in place of the other: it is refused with ValueError naming that name.
vpy::PyResult<std::vector<voram_client::Node>> build_plan(const Pipeline& pipeline);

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
// The settings of an unpivot over a pipeline, open until it is turned into a table (then absent).
struct PyUnpivotBuilder {
  std::optional<voram_client::dsl::UnPivotBuilder> builder;
  static const vpy::ClassDef& class_def();
};

// A split of `source` into row subsets: no branches yet, a Fork spec over the source's output
// columns and a new subset name "partition_@...".
voram_client::dsl::SubsetBuilder<Pipeline> subset_of(Pipeline source);

// The builder object a context was made from, held for exclusive use while the context's combined
// pipeline is written into it. It keeps its own reference to the object.
class HeldParent {
 public:
  // Borrows the object before the context gives anything up: an object in use (a call running on
  // another thread, or the call whose callback runs the union) refuses with RuntimeError
  // "Already borrowed", and the context stays as it was.
  static vpy::PyResult<HeldParent> hold(const ParentBuilder& parent);

  // Writes the pipeline into the object and returns the object. A finished branch builder refuses
  // (RuntimeError), and the pipeline is dropped.
  vpy::PyResult<vpy::Ref> write(Pipeline combined) &&;

 private:
  using Borrow = std::variant<vpy::ExclusiveRef<PyTableBuilder>, vpy::ExclusiveRef<PyForkBranchBuilder>,
                              vpy::ExclusiveRef<PyPartitionBranchBuilder>>;
  HeldParent(vpy::Ref object, Borrow borrow) noexcept : object_(std::move(object)), borrow_(std::move(borrow)) {}

  vpy::Ref object_;  // declared before the borrow, so that it is released after it
  Borrow borrow_;
};

// Takes a context's library builder out of its slot; an absent one (a branch is open, or the
// union has run) raises RuntimeError `absent_message` and changes nothing.
template <class B>
vpy::PyResult<B> take_context_builder(std::optional<B>& slot, const char* absent_message) {
  if (!slot) return vpy::raise(PyExc_RuntimeError, absent_message);
  B builder = std::move(*slot);
  slot.reset();
  return builder;
}

// A context's union: its finished branches merged behind the fork of its source (a single branch
// as it is, none as a union of none) and written back into the object the context was made from.
// Nothing is taken before the parent is held, so a refusal there changes nothing; from the write
// on the context is spent, whether or not the write succeeds.
template <class Context, class B>
vpy::PyResult<vpy::Ref> union_context(Context& context, voram_client::NodeName B::*fork_name,
                                      const char* absent_message) {
  if (!context.builder) return vpy::raise(PyExc_RuntimeError, absent_message);
  HeldParent parent = VPY_TRY(HeldParent::hold(context.parent));
  B builder = VPY_TRY(take_context_builder(context.builder, absent_message));
  Pipeline combined = voram_client::dsl::union_with_fork(std::move(builder.branches), std::move(builder.source),
                                                         std::move(builder.fork_spec), std::move(builder.*fork_name));
  context.parent = ParentBuilder{};
  return std::move(parent).write(std::move(combined));
}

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

}  // namespace voram_py
