// PartitionContext: one split of a pipeline into row subsets, each shaped as a branch of its own
// and stacked again by union, which hands the merged pipeline back to the partitioned object.
#include <utility>
#include <vector>

#include "binding/entry.hpp"
#include "table_args.hpp"
#include "table_builder.hpp"
#include "voram_py_core/expression_rules.hpp"

namespace voram_py {

namespace vc = voram_client;
namespace dsl = voram_client::dsl;
using vpy::PyResult;
using vpy::Ref;

dsl::SubsetBuilder<Pipeline> subset_of(Pipeline source) {
  vc::NodeName subset_name(dsl::gen_rand_id("partition_"));
  vc::Fork spec{source.outputs()};
  return dsl::SubsetBuilder<Pipeline>{{}, std::move(source), std::move(spec), {}, std::move(subset_name)};
}

namespace {

using ContextClass = vpy::PyClass<PyPartitionContext>;

constexpr const char* kPending =
    "Partition context is in an invalid state. It must only be used after finishing pending branches";

// The builder travels inside the new branch until its finish_branch.
PyResult<Ref> open_branch(PyObject* self, dsl::SubsetBuilder<Pipeline> builder, vc::Condition condition) {
  return vpy::PyClass<PyPartitionBranchBuilder>::wrap(
      PyPartitionBranchBuilder{std::move(builder).add_branch(std::move(condition)), Ref::borrow(self)});
}

PyResult<Ref> create_branch(PyObject* self, const vpy::CallArgs& call) {
  static constexpr vpy::Params<1> params{"PartitionContext.create_branch()", {"expression"}};
  auto args = VPY_TRY(params.bind(call));
  auto context = VPY_TRY(ContextClass::exclusive(self));
  vc::Expression expression = VPY_TRY(args.get<ExpressionArg>(0));
  vc::Condition condition = voram_py_core::expression_to_condition(std::move(expression));
  dsl::SubsetBuilder<Pipeline> builder = VPY_TRY(take_context_builder(context->builder, kPending));
  return open_branch(self, std::move(builder), std::move(condition));
}

// The rows that no branch opened so far keeps: none of their conditions holds.
vc::Condition none_of(const std::vector<vc::Condition>& conditions) {
  vc::cond::And all;
  all.conditions.reserve(conditions.size());
  for (const vc::Condition& c : conditions) all.conditions.emplace_back(vc::cond::Not{c});
  return all;
}

PyResult<Ref> branch_remaining(PyObject* self) {
  auto context = VPY_TRY(ContextClass::exclusive(self));
  dsl::SubsetBuilder<Pipeline> builder = VPY_TRY(take_context_builder(context->builder, kPending));
  vc::Condition remaining = none_of(builder.conditions);
  return open_branch(self, std::move(builder), std::move(remaining));
}

// The conditions are dropped with the builder: they live on in the branch tables' Filter steps.
PyResult<Ref> partition_union(PyObject* self) {
  auto context = VPY_TRY(ContextClass::exclusive(self));
  return union_context(*context, &dsl::SubsetBuilder<Pipeline>::subset_name,
                       "Cannot union partitions. Do you have pending branches?");
}

PyMethodDef partition_context_methods[] = {
    VPY_FASTCALL("create_branch", create_branch, "create_branch($self, expression)\n--\n\n"),
    VPY_NOARGS("branch_remaining", branch_remaining, "branch_remaining($self)\n--\n\n"),
    VPY_NOARGS("union", partition_union, "union($self)\n--\n\n"),
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

const vpy::ClassDef& PyPartitionContext::class_def() {
  static const vpy::ClassDef def{
      .name = "PartitionContext", .doc = "Context for partition operations", .methods = partition_context_methods};
  return def;
}

}  // namespace voram_py
