// The level tables of a breakdown combined into one parent-child table, every row numbered among
// its siblings and given the dotted path of its ancestors' numbers.
#include <algorithm>
#include <string>
#include <vector>

#include "level_values.hpp"
#include "voram_client/dsl/expr.hpp"
#include "voram_client/dsl/fork.hpp"
#include "voram_client/dsl/rand_id.hpp"
#include "voram_client/node_group_builders/breakdown_api.hpp"

namespace voram_client::breakdown::api {
namespace {

using dsl::ForkBuilder;
using dsl::expr::col;
using dsl::table_ops::TableBuilder;

constexpr std::string_view kNodeOrder = "NODE_ORDER";
constexpr std::string_view kNodeOrderPath = "NODE_ORDER_PATH";

// The working columns of one assembly, drawn once and used in every parent hop.
struct HopColumns {
  std::string joined_parent_id;
  std::string parent;
  std::string joined_node_id;
};

// One step up the hierarchy: every row gets, as `order_column`, the NODE_ORDER of the row whose
// NODE_ID equals the row's `parent` column, and `parent` moves on to that row's parent.
TableBuilder parent_hop(TableBuilder table, const HopColumns& names, const std::string& order_column) {
  dsl::dsl::ForkBranchBuilder<TableBuilder> branch = std::move(table).fork().add_branch();
  branch = std::move(branch).finish_branch().add_branch();
  std::vector<std::pair<Expression, std::string>> parent_side;
  parent_side.reserve(3);
  parent_side.emplace_back(col(BRK_NODE_ID), names.joined_node_id);
  parent_side.emplace_back(col(BRK_PARENT_NODE_ID), names.joined_parent_id);
  parent_side.emplace_back(col(kNodeOrder), order_column);
  branch.table.select_as_in_place(std::move(parent_side));
  std::vector<std::pair<Expression, Expression>> key;
  key.emplace_back(col(names.parent), col(names.joined_node_id));
  ForkBuilder<TableBuilder> joined =
      std::move(branch).finish_branch().join_branches(0, 1, JoinMode::Left, std::move(key), std::nullopt);
  table = std::move(joined).union_into();
  table = std::move(table).with_column(names.parent, col(names.joined_parent_id));
  table.drop_many_in_place({names.joined_node_id, names.joined_parent_id});
  return table;
}

}  // namespace

TableBuilder BreakdownBuilder::to_table_ops() && {
  std::vector<TableBuilder> levels;
  levels.reserve(level_builders.size());
  for (BreakdownLevelBuilder& level : level_builders) levels.push_back(std::move(level.table_builder));
  const std::size_t ancestors = std::max<std::size_t>(levels.size(), 2) - 1;

  TableBuilder table = ForkBuilder<TableBuilder>{std::move(levels), std::move(fork_source), Fork{std::move(fork_value_nodes)},
                                                 std::move(fork_name)}
                           .union_into();

  std::vector<Expression> siblings;
  siblings.push_back(col(BRK_PARENT_NODE_ID));
  table = std::move(table).with_column(
      kNodeOrder, dsl::expr::over_with_options(Expression(expr::RowNumber{1}), std::move(siblings), std::nullopt,
                                               WindowMapping::GroupsToRows));

  HopColumns names;
  names.joined_parent_id = dsl::gen_rand_id("JOINED_PARENT_ID_");
  names.parent = dsl::gen_rand_id("TMP_PARENT_");
  names.joined_node_id = dsl::gen_rand_id("JOINED_NODE_ID_");
  std::vector<std::string> order_columns{std::string(kNodeOrder)};

  table = std::move(table).with_column(names.parent, col(BRK_PARENT_NODE_ID));
  for (std::size_t k = 1; k <= ancestors; ++k) {
    std::string order_column = "NODE_ORDER_" + std::to_string(k);
    table = parent_hop(std::move(table), names, order_column);
    order_columns.push_back(std::move(order_column));
  }

  // The farthest ancestor's order first, the row's own NODE_ORDER last.
  const std::string farthest = std::move(order_columns.back());
  order_columns.pop_back();
  std::vector<Expression> nearer;
  nearer.reserve(order_columns.size());
  for (auto it = order_columns.rbegin(); it != order_columns.rend(); ++it) nearer.push_back(col(*it));
  table = std::move(table).with_column(kNodeOrderPath, dsl::expr::concat_with_sep(col(farthest), ".", true, std::move(nearer)));

  std::vector<std::string> working;
  for (std::string& column : order_columns) {
    if (column != kNodeOrder) working.push_back(std::move(column));
  }
  working.push_back(names.parent);
  working.push_back(farthest);
  table.drop_many_in_place(working);

  for (auto& [column, value] : scalar_columns) {
    std::vector<std::pair<std::string, PredicateValue>> constant;
    constant.emplace_back(column.to_string(), std::move(value));
    table.with_columns_in_place(std::move(constant));
  }
  table.table_name = std::move(breakdown_name);
  return table;
}

}  // namespace voram_client::breakdown::api
