// ForkContext, and handing a context's combined pipeline back to the builder it was made from.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "binding/entry.hpp"
#include "models.hpp"
#include "table_args.hpp"
#include "table_builder.hpp"

namespace voram_py {

namespace vc = voram_client;
namespace dsl = voram_client::dsl;
using vpy::PyResult;
using vpy::Ref;

namespace {

using ForkContextClass = vpy::PyClass<PyForkContext>;
using ForkBranchClass = vpy::PyClass<PyForkBranchBuilder>;

constexpr const char* kForkContextPending =
    "Fork context is in an invalid state. It must only be used after finishing pending branches";

// The builder a context was made from, taken for the write-back. No call on this thread can hold
// it at that moment; one on another thread can (a running execute), and meeting it held is an
// internal failure of the union: PanicException "Already borrowed".
template <class C>
vpy::ExclusiveRef<C> parent_for_write(PyObject* object) {
  auto guard = vpy::PyClass<C>::exclusive(object);
  if (!guard) {
    PyErr_Clear();
    vpy::panic("Already borrowed");
  }
  return std::move(guard).value();
}

// Replaces the pipeline of a branch builder's open branch; a finished branch refuses.
template <class Branch>
PyResult<Ref> write_into_branch(PyObject* object, Pipeline combined, const char* finished_message) {
  auto guard = parent_for_write<Branch>(object);
  if (!guard->branch) return vpy::raise(PyExc_RuntimeError, finished_message);
  guard->branch->table = std::move(combined);
  return Ref::borrow(object);
}

}  // namespace

PyResult<Ref> write_back(ParentBuilder parent, Pipeline combined) {
  PyObject* object = parent.object.get();
  switch (parent.kind) {
    case ParentBuilder::Kind::TableBuilder: {
      auto guard = parent_for_write<PyTableBuilder>(object);
      guard->pipeline = std::move(combined);
      return Ref::borrow(object);
    }
    case ParentBuilder::Kind::ForkBranchBuilder:
      return write_into_branch<PyForkBranchBuilder>(object, std::move(combined), kForkBranchFinished);
    case ParentBuilder::Kind::PartitionBranchBuilder:
      return write_into_branch<PyPartitionBranchBuilder>(object, std::move(combined),
                                                         "Partition branch builder in an invalid state");
    case ParentBuilder::Kind::Empty:
      break;
  }
  vpy::panic("a context's combined pipeline without a builder to return to");
}

// ---------------------------------------------------------------------------------------------
// ForkContext

namespace {

PyResult<Ref> add_branch(PyObject* self) {
  auto context = VPY_TRY(ForkContextClass::exclusive(self));
  dsl::ForkBuilder<Pipeline> builder = VPY_TRY(take_context_builder(context->builder, kForkContextPending));
  return ForkBranchClass::wrap(PyForkBranchBuilder{std::move(builder).add_branch(), Ref::borrow(self)});
}

// Joining needs two different finished branches; anything else is refused rather than ignored.
PyResult<void> check_join_indices(const dsl::ForkBuilder<Pipeline>& builder, std::uint64_t left, std::uint64_t right) {
  const std::uint64_t finished = builder.branches.size();
  for (std::uint64_t index : {left, right}) {
    if (index >= finished) {
      return vpy::raise(PyExc_IndexError, "Branch index " + std::to_string(index) + " out of range (finished branches: " +
                                              std::to_string(finished) + ")");
    }
  }
  if (left == right) return vpy::raise(PyExc_ValueError, "Cannot join branch " + std::to_string(left) + " with itself");
  return {};
}

PyResult<Ref> join_branches(PyObject* self, const vpy::CallArgs& call) {
  static constexpr vpy::Params<5> params{
      "ForkContext.join_branches()", {"left_branch_index", "right_branch_index", "join_mode", "join_on", "suffix"}};
  auto args = VPY_TRY(params.bind(call));
  auto context = VPY_TRY(ForkContextClass::exclusive(self));
  const std::uint64_t left = VPY_TRY(args.get<std::uint64_t>(0));
  const std::uint64_t right = VPY_TRY(args.get<std::uint64_t>(1));
  PyJoinMode mode = VPY_TRY(extract_join_mode(args.raw(2)));
  JoinKeys keys = VPY_TRY(args.get<JoinOnArg>(3));
  std::optional<std::string> suffix = VPY_TRY(args.get<std::optional<std::string>>(4));
  if (!context->builder) return vpy::raise(PyExc_RuntimeError, kForkContextPending);
  VPY_TRY(check_join_indices(*context->builder, left, right));
  dsl::ForkBuilder<Pipeline> builder = VPY_TRY(take_context_builder(context->builder, kForkContextPending));
  context->builder = std::move(builder).join_branches(left, right, mode.value, std::move(keys), std::move(suffix));
  return Ref::borrow(self);
}

PyResult<Ref> fork_union(PyObject* self) {
  auto context = VPY_TRY(ForkContextClass::exclusive(self));
  return union_context(*context, &dsl::ForkBuilder<Pipeline>::fork_name,
                       "Cannot union forks. Do you have pending branches?");
}

PyMethodDef fork_context_methods[] = {
    VPY_NOARGS("add_branch", add_branch, "add_branch($self)\n--\n\n"),
    VPY_FASTCALL("join_branches", join_branches,
                 "join_branches($self, left_branch_index, right_branch_index, join_mode, join_on, suffix)\n--\n\n"),
    VPY_NOARGS("union", fork_union, "union($self)\n--\n\n"),
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

const vpy::ClassDef& PyForkContext::class_def() {
  static const vpy::ClassDef def{
      .name = "ForkContext", .doc = "Context for fork operations", .methods = fork_context_methods};
  return def;
}

}  // namespace voram_py
