// ForkBranchBuilder and PartitionBranchBuilder: the open branches of a fork or partition context.
// Both offer the table operations of TableBuilder on the branch's own pipeline and hand the
// branch back to their context with finish_branch; once finished, every method refuses.
#include <utility>

#include "binding/entry.hpp"
#include "pipeline_methods.hpp"
#include "table_builder.hpp"

namespace voram_py {

using vpy::PyResult;
using vpy::Ref;

namespace {

// The branch's pipeline lives in its library record, which finish_branch takes away.
template <class C, class Self>
struct BranchHolder {
  using Class = C;
  static Pipeline* slot(C& v) { return v.branch ? &v.branch->table : nullptr; }
  static PyResult<Pipeline*> pipeline(C& v) { return present(slot(v)); }
  static PyResult<const Pipeline*> pipeline(const C& v) {
    return present<const Pipeline>(v.branch ? &v.branch->table : nullptr);
  }

 private:
  template <class P>
  static PyResult<P*> present(P* pipeline) {
    if (pipeline == nullptr) return vpy::raise(PyExc_RuntimeError, Self::kFinished);
    return pipeline;
  }
};

struct ForkBranchHolder : BranchHolder<PyForkBranchBuilder, ForkBranchHolder> {
  static constexpr std::string_view kName = "ForkBranchBuilder";
  static constexpr const char* kFinished = kForkBranchFinished;
  static constexpr ParentBuilder::Kind kParent = ParentBuilder::Kind::ForkBranchBuilder;
};

struct PartitionBranchHolder : BranchHolder<PyPartitionBranchBuilder, PartitionBranchHolder> {
  static constexpr std::string_view kName = "PartitionBranchBuilder";
  static constexpr const char* kFinished = kPartitionBranchFinished;
  static constexpr ParentBuilder::Kind kParent = ParentBuilder::Kind::PartitionBranchBuilder;
};

// The branch's pipeline joins the finished branches of the library builder that travelled with
// it, and that builder goes back into the context, which is returned so calls can chain.
template <class Branch, class Context>
PyResult<Ref> finish_branch(PyObject* self) {
  auto guard = VPY_TRY(vpy::PyClass<Branch>::exclusive(self));
  if (!guard->branch) return vpy::raise(PyExc_RuntimeError, "Branch has been finished already.");
  // The context is held before the branch is taken, so that a context in use (a call of its own
  // running the caller's code) refuses and the branch stays open.
  auto context = VPY_TRY(vpy::PyClass<Context>::exclusive(guard->context.get()));
  auto branch = std::move(*guard->branch);
  guard->branch.reset();
  context->builder = std::move(branch).finish_branch();
  return guard->context;
}

// The 24 methods, in the same order for both classes.
template <class H, class Context>
PyMethodDef* branch_methods() {
  static PyMethodDef methods[] = {
      VORAM_PIPELINE_METHODS(H),
      VPY_NOARGS("finish_branch", (finish_branch<typename H::Class, Context>), "finish_branch($self)\n--\n\n"),
      {nullptr, nullptr, 0, nullptr},
  };
  return methods;
}

}  // namespace

const vpy::ClassDef& PyForkBranchBuilder::class_def() {
  static const vpy::ClassDef def{.name = "ForkBranchBuilder",
                                 .doc = "Fork branch builder with full TableOps capabilities",
                                 .methods = branch_methods<ForkBranchHolder, PyForkContext>()};
  return def;
}

const vpy::ClassDef& PyPartitionBranchBuilder::class_def() {
  static const vpy::ClassDef def{.name = "PartitionBranchBuilder",
                                 .doc = "Branch builder with full TableOps capabilities",
                                 .methods = branch_methods<PartitionBranchHolder, PyPartitionContext>()};
  return def;
}

}  // namespace voram_py
