// A table pipeline under construction: the plan nodes finished so far, one open table whose steps
// are still being appended, and that table's name.
//
// Every operation either appends a step to the open table (the `_in_place` column operations) or
// closes it into plan nodes and opens a new table over their outputs (join, union, group-by).
// `build` closes the last table and returns the plan's node list. No operation fails: argument
// checks belong to the callers.
//
// References to the open table's output columns use the table name as their node. The output
// columns are `Table::outputs` of the open table under that name; a table without a projecting
// step therefore passes its input references through unchanged.
#pragma once

#include <concepts>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "voram_client/conditions.hpp"
#include "voram_client/dsl/rand_id.hpp"
#include "voram_client/dsl/table_state.hpp"
#include "voram_client/expressions.hpp"
#include "voram_client/join.hpp"
#include "voram_client/names.hpp"
#include "voram_client/node.hpp"
#include "voram_client/result.hpp"
#include "voram_client/table.hpp"

namespace voram_client::dsl {

template <class T>
struct ForkBuilder;

namespace table_ops {

// The default value is the placeholder pipeline: no nodes, an empty table and a fresh name with
// the prefix "default_uninit_table". Every default-made builder draws a new name; copies share
// the name of their source. Copies are deep: a copy and its source are independent.
//
// The three fields are the pipeline. Besides them the builder remembers what its earlier
// operations worked out (the open table's output columns, what the last build learnt of the node
// list), so that every operation costs the same however long the pipeline is. That memory checks
// itself against the fields: appending nodes and steps is always seen; code that puts another
// table in place of the open one calls `replace_table`.
class TableBuilder {
 public:
  // Finished plan nodes, in the order the operations added them.
  NodeList nodes;
  // The open table: its input references and its steps.
  Table table;
  // The name the open table's closing `Table` node will bear.
  NodeName table_name = NodeName(gen_rand_id("default_uninit_table"));

  TableBuilder() = default;
  TableBuilder(std::vector<Node> nodes, Table table, NodeName table_name)
      : nodes(std::move(nodes)), table(std::move(table)), table_name(std::move(table_name)) {}

  // A deep copy (nodes, table and name; generic specs through their clone).
  TableBuilder clone() const { return *this; }

  // The open table's output columns (`Table::outputs` under the table name).
  std::vector<ValueNodeRef> outputs() const { return outputs_.outputs(table, table_name); }

  // Puts `replacement` in place of the open table.
  void replace_table(Table replacement);

  // Closes the open table and returns the plan's node list: the finished nodes and the closing
  // `Table` node, last, de-duplicated as `deduplicate_source_nodes` says. Never empty. Two
  // different nodes under one name both stay; `build_checked` refuses such a list.
  std::vector<Node> build() &&;
  // `build` of a plan that is to run: a list in which two different nodes bear one name is
  // refused with that name (of several, the one borne first in the list).
  Result<std::vector<Node>, NodeName> build_checked() &&;

  // Parallel branches over the open table: a fork named "fork_@..." whose `Fork` spec lists the
  // output columns, with this pipeline, unchanged, as its source.
  ForkBuilder<TableBuilder> fork() &&;

  // A new pipeline without nodes whose table reads this table's output columns under `name`;
  // this pipeline's nodes are dropped (the detached plan refers to them by name).
  TableBuilder detach(NodeName name) &&;

  // The pipeline operations shared by every table pipeline (`TableOps`).
  TableBuilder into_table_builder() && { return std::move(*this); }
  TableBuilder with_column(std::string_view name, Expression expression) &&;

  // ---------------------------------------------------------------- one step on the open table

  // `Select` of (name, col(name)) per name, in order.
  TableBuilder& select_in_place(const std::vector<std::string>& names);
  // `Select` of (name, expression) per (expression, name), in order.
  TableBuilder& select_as_in_place(std::vector<std::pair<Expression, std::string>> selections);
  // `Select` of every output column under its new name (a later pair for the same old name wins);
  // columns are never removed or reordered.
  TableBuilder& rename_in_place(const std::vector<std::pair<std::string, std::string>>& renames);
  // `Select` of every output column whose name is none of `names`.
  TableBuilder& drop_many_in_place(const std::vector<std::string>& names);
  TableBuilder& drop_in_place(std::string_view name);
  // `WithColumns` of the pairs in order; a literal becomes the expression `Value` of it.
  TableBuilder& with_columns_in_place(std::vector<std::pair<std::string, Expression>> columns);
  TableBuilder& with_columns_in_place(std::vector<std::pair<std::string, PredicateValue>> columns);
  TableBuilder& filter_in_place(Condition condition);

  // ---------------------------------------------------------------- structural operations

  // Joins `right` in: both sides are built and followed by a `Join` node "join_{left}_{right}@...";
  // the new table "{join}_table@..." reads the left output columns, then (except for Semi and
  // Anti) the right ones, a right name taking `suffix` ("_right" when absent) when a left output
  // column has the same name.
  TableBuilder& join_in_place(TableBuilder right, JoinMode mode, std::vector<std::pair<Expression, Expression>> on,
                              std::optional<std::string> suffix);
  // Joins `other` in only to compute `columns`: references to the node "__LEFT__" or "__RIGHT__"
  // in their expressions name a column of the left or right side. The result keeps the left
  // columns that no new column replaces, then the new columns.
  TableBuilder& with_columns_from_in_place(TableBuilder other, std::vector<std::pair<std::string, Expression>> columns,
                                           JoinMode mode, std::vector<std::pair<Expression, Expression>> on);
  // The rows of every pipeline, one after another, through a `Union` node "union_@..."; one
  // pipeline is returned unchanged. (`union` is a keyword, hence the underscore.)
  static TableBuilder union_(std::vector<TableBuilder> pipelines);
  // Groups the open table: every reference of `spec` is re-pointed to the table, a `GroupBy` node
  // "group_by@..." is added before the closed table, and the new table "table_@..." reads the
  // attributes and then each aggregation's (first) column from it.
  TableBuilder& group_by_in_place(GroupBy spec);

  // Appends the node list that `other` builds to this builder's nodes, in the time the shorter of
  // the two lists takes. What either build learnt of its list is kept for the larger of the two,
  // so that the next build looks again only at the smaller.
  void append_built(TableBuilder other);

 private:
  // `build` without giving the list away: `nodes` becomes the built list.
  void close();

  NodeIndex index_;
  mutable OutputFold outputs_;
};

// The node that stands in for one column of the left or right side of `with_columns_from_in_place`.
inline constexpr std::string_view kLeftSentinel = "__LEFT__";
inline constexpr std::string_view kRightSentinel = "__RIGHT__";
inline constexpr std::string_view kDefaultJoinSuffix = "_right";

// The last step of `build`, on a list whose last node is the plan's target:
// 1. Of nodes of one name that are alike (the engine would receive the same text), the first is
//    kept, except that the last node always stays (it is the table the plan is built for), so an
//    earlier node alike it is dropped instead. Nodes of one name that differ all stay.
// 2. Source-column nodes (SQL, GraphQL, HTTP) of different names that read the same column of the
//    same data view in the same way (same kind and record apart from the node name) collapse into
//    the first; every reference to a dropped one is re-pointed to the one kept. Nodes that differ
//    in anything stay, and so do those of a name under which differing nodes stand.
// Surviving nodes keep their relative order.
std::vector<Node> deduplicate_source_nodes(std::vector<Node> nodes);

// The operations every table pipeline offers; the fork, subset and breakdown builders are
// written against them.
template <class T>
concept TableOps = requires(T pipeline, std::string_view name, Expression expression) {
  { std::move(pipeline).with_column(name, std::move(expression)) } -> std::same_as<T>;
  { std::move(pipeline).into_table_builder() } -> std::same_as<TableBuilder>;
};
static_assert(TableOps<TableBuilder>);

}  // namespace table_ops
}  // namespace voram_client::dsl

#include "voram_client/dsl/fork.hpp"
