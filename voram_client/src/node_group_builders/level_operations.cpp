// Level operations of a breakdown: sort, filter and limit acting on the nodes of selected levels,
// applied to the input rows before the level tables are made.
#include <cstdint>
#include <limits>
#include <map>
#include <string>
#include <string_view>
#include <type_traits>

#include "level_values.hpp"
#include "voram_client/dsl/expr.hpp"
#include "voram_client/dsl/rand_id.hpp"
#include "voram_client/node_group_builders/breakdown.hpp"
#include "voram_client/value_node_refs_visitors.hpp"

namespace voram_client {
namespace {

using dsl::table_ops::TableBuilder;
using level_values::int_lit;

// Base name (text) to the level's column name.
using LevelNames = std::map<std::string_view, ColumnName>;

bool selects(const std::optional<LevelRange>& range, std::uint64_t level) {
  return !range || (range->start <= level && level < range->end);
}

// `remap_column_refs`: a reference to a base name of the level reads the level's column instead
// (node and column both become its name); any other reference stays. Only the column is looked up.
class RemapColumnRefs final : public ValueNodeRefVisitor {
 public:
  explicit RemapColumnRefs(const LevelNames& names) : names_(names) {}
  void visit_value_node_refs_mut(ValueNodeRef& ref) override {
    const auto it = names_.find(ref.column.view());
    if (it == names_.end()) return;
    ref.node = NodeName(it->second.text());
    ref.column = it->second;
  }

 private:
  const LevelNames& names_;
};

// o + m + 1 without overflow: past the largest value the bound stays there, which keeps no rank
// above the (equally unreachable) lower bound either.
std::int64_t window_end(std::int64_t offset, std::int64_t count) {
  const std::int64_t width = count + 1;
  if (offset > std::numeric_limits<std::int64_t>::max() - width) return std::numeric_limits<std::int64_t>::max();
  return offset + width;
}

// Keeps the nodes of the level ranked offset+1 .. offset+limit among their siblings, ranked by
// their first row in the current row order.
void append_limit(TableBuilder& table, const level_op::Limit& limit, const LevelNames& names) {
  if (!limit.offset && !limit.limit) return;
  const auto node_id = names.find(BRK_NODE_ID);
  const auto parent_id = names.find(BRK_PARENT_NODE_ID);
  // Every level of a map made by `build_column_level_expressions` has both.
  if (node_id == names.end() || parent_id == names.end()) return;
  const std::int64_t offset = limit.offset.value_or(0);
  const std::int64_t count = limit.limit.value_or(std::numeric_limits<std::uint32_t>::max());

  const ColumnName row_number(dsl::gen_rand_id("BRK_LIMIT_row_number"));
  const ColumnName min_row_number(dsl::gen_rand_id("BRK_LIMIT_min_row_number"));
  const ColumnName group_rank(dsl::gen_rand_id("BRK_LIMIT_group_rank"));

  table.table.table_operations.emplace_back(table_op::WithRowNumber{row_number, std::nullopt});
  auto partition = [](const ColumnName& column) {
    std::vector<Expression> by;
    by.push_back(dsl::column_ref(column));
    return by;
  };
  table_op::WithColumns first_row;
  first_row.columns.emplace_back(min_row_number,
                                 dsl::expr::over_with_options(dsl::expr::min(dsl::column_ref(row_number)),
                                                              partition(node_id->second), std::nullopt,
                                                              WindowMapping::GroupsToRows));
  table.table.table_operations.emplace_back(std::move(first_row));
  table_op::WithColumns rank;
  rank.columns.emplace_back(
      group_rank, dsl::expr::over_with_options(
                      dsl::expr::rank(dsl::column_ref(min_row_number), RankMethod::Dense, false, std::nullopt),
                      partition(parent_id->second), std::nullopt, WindowMapping::GroupsToRows));
  table.table.table_operations.emplace_back(std::move(rank));

  cond::And window;
  window.conditions.push_back(cond::Greater{dsl::column_ref(group_rank), int_lit(offset)});
  window.conditions.push_back(cond::Less{dsl::column_ref(group_rank), int_lit(window_end(offset, count))});
  table.filter_in_place(std::move(window));
  table.drop_many_in_place({row_number.to_string(), min_row_number.to_string(), group_rank.to_string()});
}

}  // namespace

TableBuilder Breakdown::breakdown_with_partitioning(TableBuilder input, const LevelColumnMap& map) const {
  for (std::uint64_t k = attributes.size() + 1; k-- > 0;) {
    const auto level = map.find(k);
    if (level == map.end()) continue;

    table_op::WithColumns columns;
    LevelNames names;
    for (const auto& [base, column] : level->second) {
      columns.columns.emplace_back(column.name, column.expression);
      names.emplace(base.view(), column.name);
    }
    input.table.table_operations.emplace_back(std::move(columns));

    RemapColumnRefs remap(names);
    for (const auto& [range, operation] : level_operations) {
      if (!selects(range, k)) continue;
      std::visit(
          [&](const auto& op) {
            using Op = std::remove_cvref_t<decltype(op)>;
            if constexpr (std::is_same_v<Op, level_op::Sort>) {
              table_op::Sort sort = op;
              for (table::SortBy& key : sort.keys) voram_client::visit_value_node_refs_mut(key.by, remap);
              input.table.table_operations.emplace_back(std::move(sort));
            } else if constexpr (std::is_same_v<Op, level_op::Filter>) {
              Condition condition = op.condition;
              voram_client::visit_value_node_refs_mut(condition, remap);
              input.filter_in_place(std::move(condition));
            } else {
              append_limit(input, op, names);
            }
          },
          operation);
    }
  }
  return input;
}

}  // namespace voram_client
