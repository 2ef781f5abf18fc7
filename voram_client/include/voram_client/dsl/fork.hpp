// Forks: several pipelines that start from the same table.
//
// A `Fork` node lists the forked table's output columns; every branch is a new table reading them
// as (fork name, column). Branches are opened one at a time (an open branch holds its parent
// builder), finished by handing the parent back with the branch appended, optionally joined in
// pairs, and finally unioned back into one pipeline. A subset builder is a fork whose every
// branch keeps only the rows satisfying its condition.
//
// The builders are generic over the table pipeline type; `table_ops::TableBuilder` is the one
// instantiated.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "voram_client/conditions.hpp"
#include "voram_client/dsl/table_ops.hpp"
#include "voram_client/fork.hpp"
#include "voram_client/join.hpp"
#include "voram_client/names.hpp"

namespace voram_client::dsl {

template <class T>
struct SubsetBranchBuilder;
namespace dsl {
template <class T>
struct ForkBranchBuilder;
}  // namespace dsl

template <class T>
struct ForkBuilder {
  // Finished branches, in the order they were finished.
  std::vector<T> branches;
  // The forked pipeline, its table still open.
  T source;
  // The source's output columns at the moment of the fork.
  Fork fork_spec;
  // The name the `Fork` node will bear.
  NodeName fork_name;

  // Opens branch number `branches.size()`: a table reading (fork name, column) for every fork
  // column, with one `Select` keeping each under its own name, named
  // "{fork name}table_branch_{index}_@...".
  dsl::ForkBranchBuilder<T> add_branch() &&;

  // Without finished branches the source itself; otherwise `union_with_fork`.
  table_ops::TableBuilder union_into() &&;

  // Whether `join_branches` with these indices joins anything: both name finished branches and
  // differ.
  bool can_join_branches(std::uint64_t left, std::uint64_t right) const noexcept;

  // Joins finished branch `left` with finished branch `right` (`join_in_place`) and puts the
  // result at the lower of the two indices; the fork has one branch fewer. Indices that
  // `can_join_branches` refuses leave the builder as it is.
  ForkBuilder join_branches(std::uint64_t left, std::uint64_t right, JoinMode mode,
                            std::vector<std::pair<Expression, Expression>> keys,
                            std::optional<std::string> suffix) &&;
};

namespace dsl {
// One open branch of a fork: its table builder and the fork itself.
template <class T>
struct ForkBranchBuilder {
  table_ops::TableBuilder table;
  ForkBuilder<T> parent;

  // Appends the branch's pipeline to the fork's finished branches and hands the fork back.
  ForkBuilder<T> finish_branch() &&;
};
}  // namespace dsl

template <class T>
struct SubsetBuilder {
  std::vector<T> branches;
  T source;
  Fork fork_spec;
  // A copy of every branch's condition, in the order the branches were opened.
  std::vector<Condition> conditions;
  // Plays the part of the fork name.
  NodeName subset_name;

  // Opens branch number `branches.size()` as `ForkBuilder::add_branch` does, named exactly
  // "{subset name}partition_branch_{index}", with the step `Filter` of `condition` after its
  // `Select`; a copy of `condition` is recorded.
  SubsetBranchBuilder<T> add_branch(Condition condition) &&;
};

// One open branch of a subset builder.
template <class T>
struct SubsetBranchBuilder {
  table_ops::TableBuilder table;
  SubsetBuilder<T> parent;
  // The number of finished branches when the branch was opened.
  std::uint64_t index = 0;

  // Appends the branch's pipeline to the finished branches and hands the builder back.
  SubsetBuilder<T> finish_branch() &&;
};

// The branches brought back together: `TableBuilder::union_` of the branches (a single branch
// unchanged, none giving an empty `Union`), followed by the built source's nodes and then the
// `Fork` node; the union's table (or the single branch's) stays open.
template <class T>
table_ops::TableBuilder union_with_fork(std::vector<T> branches, T source, Fork fork_spec, NodeName fork_name);

}  // namespace voram_client::dsl
