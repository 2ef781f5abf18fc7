/*
 * Builds forks, where every branch starts from a table reading the fork's columns. Branches are
 * worked on separately, may be joined pairwise, and are finally unioned back with the source into
 * one TableBuilder. A ForkBuilder hands out a ForkBranchBuilder that owns the new branch table and
 * the parent. finish_branch appends the table and returns the parent, so branches must be added
 * and finished one at a time. SubsetBuilder does the same but filters each branch by a condition,
 * which it also records.
 */
#include "voram_client/dsl/fork.hpp"

#include <algorithm>
#include <string>

#include "voram_client/dsl/builder.hpp"

namespace voram_client::dsl {
namespace {

// A branch's first table: every fork column read as (fork name, column) and kept under its name.
table_ops::TableBuilder branch_table(const Fork& spec, const NodeName& fork_name, NodeName table_name) {
  std::vector<ValueNodeRef> refs;
  refs.reserve(spec.value_nodes.size());
  // Each column is re-pointed at the fork node's name, keeping its column name.
  for (const ValueNodeRef& ref : spec.value_nodes) refs.emplace_back(fork_name, ref.column);
  return Builder{}.with_source_columns(std::move(refs)).to_table_named(std::move(table_name));
}

// indexed of name f, infix table_branch_ and index 2 gives ftable_branch_2.
std::string indexed(const NodeName& name, std::string_view infix, std::size_t index) {
  std::string out(name.view());
  out.append(infix);
  out.append(std::to_string(index));
  return out;
}

}  // namespace

template <class T>
dsl::ForkBranchBuilder<T> ForkBuilder<T>::add_branch() && {
  // The index is the count of finished branches, and the trailing underscore precedes
  // gen_rand_id's random suffix.
  NodeName name(gen_rand_id(indexed(fork_name, "table_branch_", branches.size()) + "_"));
  table_ops::TableBuilder table = branch_table(fork_spec, fork_name, std::move(name));
  return dsl::ForkBranchBuilder<T>{std::move(table), std::move(*this)};
}

template <class T>
table_ops::TableBuilder ForkBuilder<T>::union_into() && {
  // With no branches only the source table is returned, and no fork node is added.
  if (branches.empty()) return std::move(source).into_table_builder();
  return union_with_fork(std::move(branches), std::move(source), std::move(fork_spec), std::move(fork_name));
}

template <class T>
bool ForkBuilder<T>::can_join_branches(std::uint64_t left, std::uint64_t right) const noexcept {
  // Rejects joining a branch with itself and any index past the end.
  return left != right && left < branches.size() && right < branches.size();
}

template <class T>
ForkBuilder<T> ForkBuilder<T>::join_branches(std::uint64_t left, std::uint64_t right, JoinMode mode,
                                             std::vector<std::pair<Expression, Expression>> keys,
                                             std::optional<std::string> suffix) && {
  // Invalid indices leave the builder unchanged rather than failing.
  if (!can_join_branches(left, right)) return std::move(*this);
  const std::size_t low = std::min(left, right);
  const std::size_t high = std::max(left, right);
  T higher = std::move(branches[high]);
  // The higher index is erased first, so low, being smaller, still points at the same branch.
  branches.erase(branches.begin() + static_cast<std::ptrdiff_t>(high));
  T lower = std::move(branches[low]);
  // This keeps the caller's sides: with [A, B, C] and join(2, 0), C joins A in place, landing at
  // slot 0 as [CA, B].
  T& left_side = left < right ? lower : higher;
  T& right_side = left < right ? higher : lower;
  left_side.join_in_place(std::move(right_side), mode, std::move(keys), std::move(suffix));
  // The slot emptied by moving lower out is refilled with the joined result.
  branches[low] = std::move(left_side);
  return std::move(*this);
}

template <class T>
ForkBuilder<T> dsl::ForkBranchBuilder<T>::finish_branch() && {
  parent.branches.push_back(std::move(table));
  return std::move(parent);
}

template <class T>
SubsetBranchBuilder<T> SubsetBuilder<T>::add_branch(Condition condition) && {
  const std::uint64_t index = branches.size();
  // The condition is copied here because the original is moved into the branch's filter below.
  conditions.push_back(condition);
  table_ops::TableBuilder table =
      branch_table(fork_spec, subset_name, NodeName(indexed(subset_name, "partition_branch_", index)));
  table.filter_in_place(std::move(condition));
  return SubsetBranchBuilder<T>{std::move(table), std::move(*this), index};
}

template <class T>
SubsetBuilder<T> SubsetBranchBuilder<T>::finish_branch() && {
  parent.branches.push_back(std::move(table));
  return std::move(parent);
}

template <class T>
table_ops::TableBuilder union_with_fork(std::vector<T> branches, T source, Fork fork_spec, NodeName fork_name) {
  std::vector<table_ops::TableBuilder> tables;
  tables.reserve(branches.size());
  for (T& branch : branches) tables.push_back(std::move(branch).into_table_builder());
  table_ops::TableBuilder united = table_ops::TableBuilder::union_(std::move(tables));
  united.append_built(std::move(source).into_table_builder());
  united.nodes.push_back(Node{std::move(fork_name), NodeSpec(std::move(fork_spec)), std::nullopt});
  return united;
}

// The templates are defined only in this file, so these instantiations are the only ones usable
// from other files.
template struct ForkBuilder<table_ops::TableBuilder>;
template struct dsl::ForkBranchBuilder<table_ops::TableBuilder>;
template struct SubsetBuilder<table_ops::TableBuilder>;
template struct SubsetBranchBuilder<table_ops::TableBuilder>;
template table_ops::TableBuilder union_with_fork(std::vector<table_ops::TableBuilder>, table_ops::TableBuilder, Fork,
                                                 NodeName);

}  // namespace voram_client::dsl
