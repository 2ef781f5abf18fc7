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

// This message is passed to take_context_builder. It is also raised directly by join_branches when
// the context's builder is empty.
constexpr const char* kForkContextPending =
    "Fork context is in an invalid state. It must only be used after finishing pending branches";

// Replaces the pipeline of a branch builder's open branch; a finished branch refuses.
template <class Branch>
PyResult<void> write_into_branch(Branch& branch, Pipeline combined, const char* finished_message) {
  // An empty branch means the branch was already finished. Otherwise its whole table pipeline is
  // replaced, not merged.
  if (!branch.branch) return vpy::raise(PyExc_RuntimeError, finished_message);
  branch.branch->table = std::move(combined);
  return {};
}

}  // namespace

// This takes an exclusive borrow of the parent object, typed by the recorded kind. A failed borrow
// is passed on through VPY_TRY.
PyResult<HeldParent> HeldParent::hold(const ParentBuilder& parent) {
  PyObject* object = parent.object.get();
  switch (parent.kind) {
    case ParentBuilder::Kind::TableBuilder:
      return HeldParent(parent.object, VPY_TRY(vpy::PyClass<PyTableBuilder>::exclusive(object)));
    case ParentBuilder::Kind::ForkBranchBuilder:
      return HeldParent(parent.object, VPY_TRY(vpy::PyClass<PyForkBranchBuilder>::exclusive(object)));
    case ParentBuilder::Kind::PartitionBranchBuilder:
      return HeldParent(parent.object, VPY_TRY(vpy::PyClass<PyPartitionBranchBuilder>::exclusive(object)));
    case ParentBuilder::Kind::Empty:
      break;
  }
  // This is reached only for Kind::Empty, or a kind outside the enum. A combined pipeline must
  // always have a builder to return to.
  vpy::panic("a context's combined pipeline without a builder to return to");
}

// The call consumes the held borrow. It writes the pipeline into the parent and returns the parent
// object, so the Python chain continues on the parent builder.
PyResult<Ref> HeldParent::write(Pipeline combined) && {
  struct Write {
    Pipeline& combined;
    PyResult<void> operator()(vpy::ExclusiveRef<PyTableBuilder>& table) const {
      table->pipeline = std::move(combined);
      return {};
    }
    PyResult<void> operator()(vpy::ExclusiveRef<PyForkBranchBuilder>& branch) const {
      return write_into_branch(*branch, std::move(combined), kForkBranchFinished);
    }
    PyResult<void> operator()(vpy::ExclusiveRef<PyPartitionBranchBuilder>& branch) const {
      return write_into_branch(*branch, std::move(combined), "Partition branch builder in an invalid state");
    }
  };
  // A table builder always accepts the pipeline. Both branch builders refuse once their branch is
  // finished.
  VPY_TRY(std::visit(Write{combined}, borrow_));
  return object_;
}

// ---------------------------------------------------------------------------------------------
// ForkContext

namespace {

// The context's builder is taken out with an exclusive borrow and moved into the new branch. The
// branch gets the context object as its parent.
PyResult<Ref> add_branch(PyObject* self) {
  auto context = VPY_TRY(ForkContextClass::exclusive(self));
  dsl::ForkBuilder<Pipeline> builder = VPY_TRY(take_context_builder(context->builder, kForkContextPending));
  return ForkBranchClass::wrap(PyForkBranchBuilder{std::move(builder).add_branch(), Ref::borrow(self)});
}

// Joining needs two different finished branches; anything else is refused rather than ignored.
PyResult<void> check_join_indices(const dsl::ForkBuilder<Pipeline>& builder, std::uint64_t left, std::uint64_t right) {
  // Indices are counted against finished branches only. With 2 finished, join(0, 2) raises
  // IndexError "Branch index 2 out of range (finished branches: 2)". Because the range test comes
  // first, join(5, 5) raises IndexError rather than ValueError.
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

// Every argument is parsed before the context is examined. A bad argument therefore leaves the
// builder in place.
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
  // This test is needed because check_join_indices dereferences the builder. The indices are
  // checked before the builder is taken, so refused indices leave the context usable.
  if (!context->builder) return vpy::raise(PyExc_RuntimeError, kForkContextPending);
  VPY_TRY(check_join_indices(*context->builder, left, right));
  dsl::ForkBuilder<Pipeline> builder = VPY_TRY(take_context_builder(context->builder, kForkContextPending));
  // The joined builder replaces the taken one, and self is returned so further calls can be
  // chained.
  context->builder = std::move(builder).join_branches(left, right, mode.value, std::move(keys), std::move(suffix));
  return Ref::borrow(self);
}

// The work is delegated to union_context with the fork_name member pointer. The given message
// describes the case of pending branches.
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
