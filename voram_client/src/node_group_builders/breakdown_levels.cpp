// The levels of a breakdown: one table per level, each holding the aggregation columns and the
// five level columns, read from one fork of the input.
#include <string>
#include <vector>

#include "level_values.hpp"
#include "voram_client/dsl/expr.hpp"
#include "voram_client/dsl/fork.hpp"
#include "voram_client/dsl/rand_id.hpp"
#include "voram_client/node_group_builders/breakdown.hpp"
#include "voram_client/node_group_builders/breakdown_api.hpp"

namespace voram_client {
namespace {

using dsl::ForkBuilder;
using dsl::table_ops::TableBuilder;
using level_values::column_equals;
using level_values::int_lit;
using level_values::read_as;

// Joins the parts with no separator, so {"brk_fork_", "sales", "_"} gives "brk_fork_sales_".
std::string concat(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (std::string_view p : parts) out.append(p);
  return out;
}

// Level k grouped by the first k attributes: group-by, sort by the level's attribute, the level
// columns, a name of its own and the projection onto the aggregation and level columns.
void group_level(const Breakdown& b, TableBuilder& table, std::size_t k, const NodeName& name,
                 const std::vector<ColumnName>& aggregation_names) {
  // Level k uses the first k attributes, so level 0 groups by no attribute at all.
  const std::span<const ValueNodeRef> outer = std::span(b.attributes).first(k);
  table.group_by_in_place(GroupBy{std::vector<ValueNodeRef>(outer.begin(), outer.end()), b.value_nodes, b.filter});
  // Level 0 has no attribute to sort by; deeper levels sort by their own last attribute.
  if (k > 0) {
    table.table.table_operations.emplace_back(
        table_op::Sort{{table::SortBy{dsl::column_ref(outer.back().column), false, true}}});
  }
  const std::string_view sep = b.separator();
  std::vector<std::pair<std::string, Expression>> level_columns;
  level_columns.reserve(5);
  // The level number is k, so the levels run from 0 to attributes.size().
  level_columns.emplace_back(BRK_LEVEL_VALUE, int_lit(static_cast<std::int64_t>(k)));
  level_columns.emplace_back(BRK_LEVEL_NAME, Breakdown::create_level_name(outer));
  // Node id and parent id are both built from the same attributes and separator.
  level_columns.emplace_back(BRK_NODE_ID, Breakdown::create_node_id(outer, sep));
  level_columns.emplace_back(BRK_PARENT_NODE_ID, Breakdown::create_parent(outer, sep));
  level_columns.emplace_back(BRK_NODE_NAME, Breakdown::create_node_name(outer));
  table.with_columns_in_place(std::move(level_columns));

  // For node "sales" at level 2 the prefix given to gen_rand_id is "brk_with_derived_sales_lvl2_".
  table.table_name =
      NodeName(dsl::gen_rand_id(concat({"brk_with_derived_", name.view(), "_lvl", std::to_string(k), "_"})));

  // Every level keeps the aggregation columns and then the five level columns in the same order,
  // dropping the rest, so all branches have the same columns.
  table_op::Select keep;
  keep.columns.reserve(aggregation_names.size() + 5);
  for (const ColumnName& column : aggregation_names) keep.columns.push_back(read_as(column, column));
  for (std::string_view level_column : {BRK_LEVEL_VALUE, BRK_LEVEL_NAME, BRK_NODE_ID, BRK_PARENT_NODE_ID, BRK_NODE_NAME}) {
    const ColumnName column(level_column);
    keep.columns.push_back(read_as(column, column));
  }
  table.table.table_operations.emplace_back(std::move(keep));
}

ForkBuilder<TableBuilder> group_by_levels(const Breakdown& b, TableBuilder input, const NodeName& name,
                                          const std::vector<ColumnName>& aggregation_names) {
  NodeName fork_name(dsl::gen_rand_id(concat({"brk_fork_", name.view(), "_"})));
  Fork spec{input.outputs()};
  ForkBuilder<TableBuilder> fork{{}, std::move(input), std::move(spec), std::move(fork_name)};
  // One branch per level, attributes.size() + 1 in all; two attributes give levels 0, 1 and 2.
  for (std::size_t k = 0; k <= b.attributes.size(); ++k) {
    dsl::dsl::ForkBranchBuilder<TableBuilder> branch = std::move(fork).add_branch();
    group_level(b, branch.table, k, name, aggregation_names);
    fork = std::move(branch).finish_branch();
  }
  return fork;
}

// Level k keeps the first row of each of its nodes, with the level's columns under their base
// names.
void window_level(TableBuilder& table, std::size_t k, const LevelColumns& level, const ColumnName& row_number) {
  // The level's map entry for a base name holds the column name that level uses for it.
  const auto column = [&](std::string_view base) -> const ColumnName& { return level.find(ColumnName(base))->second.name; };
  // Only the rows belonging to level k stay in this branch.
  table.filter_in_place(column_equals(column(BRK_LEVEL_VALUE), static_cast<std::int64_t>(k)));
  std::vector<Expression> node;
  node.push_back(dsl::column_ref(column(BRK_NODE_ID)));
  table_op::WithColumns numbered;
  // Rows are numbered within each node id; keeping number 0 leaves one row per node, and the
  // helper column is then dropped.
  numbered.columns.emplace_back(row_number, dsl::expr::over_with_options(Expression(expr::RowNumber{0}), std::move(node),
                                                                         std::nullopt, WindowMapping::GroupsToRows));
  table.table.table_operations.emplace_back(std::move(numbered));
  table.filter_in_place(column_equals(row_number, 0));
  table.drop_in_place(row_number.view());

  table_op::Select keep;
  keep.columns.reserve(level.size());
  // Each of the level's columns is selected under its base name.
  for (const auto& [base, entry] : level) keep.columns.push_back(read_as(base, entry.name));
  table.table.table_operations.emplace_back(std::move(keep));
}

ForkBuilder<TableBuilder> window_levels(const Breakdown& b, TableBuilder input) {
  // The filter is applied before partitioning, unless it is the always-true condition.
  if (!std::holds_alternative<cond::True>(b.filter)) input.filter_in_place(b.filter);
  const LevelColumnMap map = b.build_column_level_expressions();
  ForkBuilder<TableBuilder> fork = b.breakdown_with_partitioning(std::move(input), map).fork();
  // One helper column name, drawn once, is used by every branch and dropped in each.
  const ColumnName row_number(dsl::gen_rand_id(""));
  for (std::size_t k = 0; k <= b.attributes.size(); ++k) {
    dsl::dsl::ForkBranchBuilder<TableBuilder> branch = std::move(fork).add_branch();
    window_level(branch.table, k, map.at(k), row_number);
    fork = std::move(branch).finish_branch();
  }
  return fork;
}

}  // namespace

breakdown::api::BreakdownBuilder Breakdown::apply_breakdown_to(TableBuilder input, const NodeName& name) const {
  std::vector<ColumnName> aggregation_names;
  aggregation_names.reserve(value_nodes.size());
  for (const Aggregation& aggregation : value_nodes) aggregation_names.push_back(aggregation_column_name(aggregation));

  // Without level operations each level is grouped on its own; with them the levels come from the
  // windowed partitioning.
  ForkBuilder<TableBuilder> fork = level_operations.empty()
                                       ? group_by_levels(*this, std::move(input), name, aggregation_names)
                                       : window_levels(*this, std::move(input));

  std::vector<breakdown::api::BreakdownLevelBuilder> levels;
  levels.reserve(fork.branches.size());
  for (std::size_t k = 0; k < fork.branches.size(); ++k) {
    std::vector<ColumnName> group_by_columns;
    group_by_columns.reserve(k);
    // Level k is given the first k attribute columns, and the bound on attributes.size() keeps the
    // index in range.
    for (std::size_t i = 0; i < k && i < attributes.size(); ++i) group_by_columns.push_back(attributes[i].column);
    levels.push_back({std::move(fork.branches[k]), std::move(group_by_columns)});
  }
  // The scalar columns start empty; the input's node name becomes the breakdown's name.
  return breakdown::api::BreakdownBuilder{std::move(levels),
                                          std::move(fork.source),
                                          std::move(fork.fork_spec.value_nodes),
                                          std::move(fork.fork_name),
                                          std::move(aggregation_names),
                                          {},
                                          name};
}

breakdown::api::BreakdownBuilder BreakdownBuilderOps::breakdown(TableBuilder pipeline, std::string_view breakdown_name,
                                                               std::vector<ColumnName> grouping_keys,
                                                               std::vector<Aggregation> aggregations, Condition filter,
                                                               std::vector<LevelOperationPair> level_operations,
                                                               std::optional<std::string> node_id_separator) {
  Breakdown record;
  record.attributes.reserve(grouping_keys.size());
  for (ColumnName& key : grouping_keys) {
    // Each grouping key becomes an attribute whose node name is the key's text and whose column is
    // the key itself.
    NodeName node(key.text());
    record.attributes.emplace_back(std::move(node), std::move(key));
  }
  record.value_nodes = std::move(aggregations);
  record.filter = std::move(filter);
  record.node_id_separator = std::move(node_id_separator);
  record.level_operations = std::move(level_operations);
  // The builder is returned unassembled; to_table_ops turns it into a single table.
  return record.apply_breakdown_to(std::move(pipeline), NodeName(breakdown_name));
}

}  // namespace voram_client
