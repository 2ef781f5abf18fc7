// The level columns of a breakdown and the level column map: what every row's node holds at every
// level, as expressions over the input rows.
#include <string>

#include "../dsl/column_ref.hpp"
#include "../dsl/node_refs.hpp"
#include "level_values.hpp"
#include "voram_client/dsl/expr.hpp"
#include "voram_client/dsl/rand_id.hpp"
#include "voram_client/node_group_builders/breakdown.hpp"

namespace voram_client {
namespace {

using level_values::int_lit;
using level_values::text_lit;
namespace ve = voram_client::expr;

// The attribute's value as text, "NULL" for null.
Expression value_text(const ValueNodeRef& attribute) {
  // Reads the attribute's column by name through `column_ref`, and does not use its node. A null
  // value reads as the text "NULL", so every id or name part built from it is a non-null string.
  return dsl::expr::coalesce(dsl::column_ref(attribute.column), {text_lit("NULL")});
}

// "root" followed by the value of every given attribute.
std::vector<Expression> id_parts(std::span<const ValueNodeRef> attributes) {
  // Builds one part per attribute plus the leading "root", which is why the reserve is size()+1.
  // For example, [region, city] gives ["root", region text, city text], and an empty span gives
  // ["root"] alone.
  std::vector<Expression> parts;
  parts.reserve(attributes.size() + 1);
  parts.push_back(text_lit("root"));
  for (const ValueNodeRef& attribute : attributes) parts.push_back(value_text(attribute));
  return parts;
}

// Lifts an aggregation expression into the general `Expression` variant, so each branch below can
// return it directly.
Expression agg(voram_client::AggExpression a) { return ve::AggExpression{std::move(a)}; }

// The aggregation as an expression over the rows of one node.
Expression aggregation_expression(const Aggregation& aggregation) {
  // Unlike `value_text`, this refers to the whole node reference as a node literal, not to a
  // column read.
  auto reference = [](const ValueNodeRef& ref) -> Expression { return ve::Value{literal::Node{ref}}; };
  // This is shared by the three weighted kinds, which all carry `value` and `weight`. It
  // multiplies them row by row before aggregating, so WeightedSum over values 2 and 3 with weights
  // 10 and 1 sums 20 and 3 to give 23.
  auto product = [&](const auto& weighted) -> Expression {
    return ve::BinaryExpression{BinaryOperator::Multiply, reference(weighted.value), reference(weighted.weight)};
  };
  // Each aggregation kind maps to the matching aggregate: Sum, Mean or Median of the column, or of
  // the row product for the weighted kinds. The visit is checked at compile time, so an unhandled
  // kind fails the static_assert below.
  return std::visit(
      [&](const auto& a) -> Expression {
        using A = std::remove_cvref_t<decltype(a)>;
        if constexpr (std::is_same_v<A, aggregation::Sum>) {
          return agg(agg_expr::Sum{reference(a.column)});
        } else if constexpr (std::is_same_v<A, aggregation::Avg>) {
          return agg(agg_expr::Mean{reference(a.column)});
        } else if constexpr (std::is_same_v<A, aggregation::Median>) {
          return agg(agg_expr::Median{reference(a.column)});
        } else if constexpr (std::is_same_v<A, aggregation::WeightedSum>) {
          return agg(agg_expr::Sum{product(a)});
        } else if constexpr (std::is_same_v<A, aggregation::WeightedAvg>) {
          return agg(agg_expr::Mean{product(a)});
        } else if constexpr (std::is_same_v<A, aggregation::WeightedMedian>) {
          return agg(agg_expr::Median{product(a)});
        } else {
          // The value when all rows of the node hold one distinct value, else null.
          static_assert(std::is_same_v<A, aggregation::Unique>);
          // This rule matches when the node's rows hold exactly one distinct value of the column,
          // and then yields that value. For example, rows 5,5,5 give 5, while rows 5,7 fall
          // through to the default.
          Rule one_value{cond::Equals{agg(agg_expr::NUnique{reference(a.column)}), int_lit(1), false},
                         reference(a.column), std::nullopt};
          // The rule set starts with no rules, and its default is a null built over the column's
          // expression. That default is used whenever the single-value rule does not match.
          RuleSet rules{{}, ve::Null{reference(a.column)}};
          rules.rules.push_back(std::move(one_value));
          return ve::RuleSet{std::move(rules)};
        }
      },
      aggregation);
}

// Builds "LEVEL_<level>_<base>_<id>". For example, level 2, base "amount" and id "x9" give
// "LEVEL_2_amount_x9". The same id is used for every level of one map.
std::string level_column_name(std::uint64_t level, const ColumnName& base, std::string_view id) {
  std::string name = "LEVEL_";
  name.append(std::to_string(level));
  name.push_back('_');
  name.append(base.view());
  name.push_back('_');
  name.append(id);
  return name;
}

}  // namespace

const ColumnName& aggregation_column_name(const Aggregation& aggregation) {
  // The base name of an aggregation's level column is the column of its first node reference. Two
  // aggregations with the same first column therefore get the same base, and the later one
  // replaces the earlier in the level.
  return dsl::node_refs::first(aggregation).column;
}

Expression Breakdown::create_node_id(std::span<const ValueNodeRef> attributes, std::string_view separator) {
  // Joins `id_parts` with the separator. With separator "|", a row whose region is North and city
  // is Oslo gets "root|North|Oslo" at level 2. The root level gets just "root".
  return dsl::expr::concat_expressions_with_sep(id_parts(attributes), separator, true);
}

Expression Breakdown::create_parent(std::span<const ValueNodeRef> attributes, std::string_view separator) {
  // At the root there is no parent. The only part is a typed null string, so the root's parent is
  // built from a null rather than from any id.
  if (attributes.empty()) {
    std::vector<Expression> null_text;
    null_text.push_back(ve::Value{literal::Null{DataType::String}});
    return dsl::expr::concat_expressions_with_sep(std::move(null_text), separator, false);
  }
  // This drops the last attribute and builds the id of the remaining prefix. Every part is
  // non-null (see `value_text`), so the result matches the node id the parent level builds from
  // that prefix.
  return dsl::expr::concat_expressions_with_sep(id_parts(attributes.first(attributes.size() - 1)), separator, false);
}

Expression Breakdown::create_level_name(std::span<const ValueNodeRef> attributes) {
  // The root level is named "totals"; any deeper level takes the name of its last attribute's
  // column.
  return attributes.empty() ? text_lit("totals") : text_lit(attributes.back().column.view());
}

Expression Breakdown::create_node_name(std::span<const ValueNodeRef> attributes) {
  if (attributes.empty()) return text_lit("root");
  // Uses the last attribute's value as text, with null shown as "NULL". The root node is always
  // named "root".
  return dsl::expr::concat_with_sep(value_text(attributes.back()), "", false, {text_lit("")});
}

LevelColumnMap Breakdown::build_column_level_expressions() const {
  // One random id is generated per map and shared by every level's column names.
  const std::string id = dsl::gen_rand_id("");
  const std::string_view sep = separator();
  LevelColumnMap map;
  // Levels run from 0 to attributes.size() inclusive. For example, [region, city] yields level 0
  // (totals), level 1 (region) and level 2 (city), each with the first k attributes as `outer`.
  for (std::size_t k = 0; k <= attributes.size(); ++k) {
    const std::span<const ValueNodeRef> outer = std::span(attributes).first(k);
    std::vector<std::pair<ColumnName, Expression>> entries;
    // Five fixed columns come first (id, parent, level number, level name, node name), then one
    // column per aggregation.
    entries.reserve(5 + value_nodes.size());
    entries.emplace_back(ColumnName(BRK_NODE_ID), create_node_id(outer, sep));
    entries.emplace_back(ColumnName(BRK_PARENT_NODE_ID), create_parent(outer, sep));
    entries.emplace_back(ColumnName(BRK_LEVEL_VALUE), int_lit(static_cast<std::int64_t>(k)));
    entries.emplace_back(ColumnName(BRK_LEVEL_NAME), create_level_name(outer));
    entries.emplace_back(ColumnName(BRK_NODE_NAME), create_node_name(outer));
    for (const Aggregation& aggregation : value_nodes) {
      entries.emplace_back(aggregation_column_name(aggregation), aggregation_expression(aggregation));
    }

    std::optional<std::vector<Expression>> partition;
    // Level k is grouped by its k outer attributes. Level 0 has no partition, so its expressions
    // are left unwrapped and span all rows.
    if (k > 0) {
      partition.emplace();
      partition->reserve(k);
      for (const ValueNodeRef& attribute : outer) partition->push_back(ve::Value{literal::Node{attribute}});
    }
    LevelColumns level;
    for (auto& [base, expression] : entries) {
      if (partition) {
        // Each expression becomes a window over the level's groups, mapped back onto the rows.
        // This way every input row carries its own node's values for this level.
        expression = dsl::expr::over_with_options(std::move(expression), partition, std::nullopt, WindowMapping::GroupsToRows);
      }
      ColumnName name(level_column_name(k, base, id));
      // The map is keyed by base name, so any later lookup by base finds the level's uniquely
      // named column. A repeated base keeps the last entry.
      level.insert_or_assign(std::move(base), LevelColumn{std::move(name), std::move(expression)});
    }
    map.emplace(k, std::move(level));
  }
  return map;
}

}  // namespace voram_client
