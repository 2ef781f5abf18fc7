// A plan holding every node kind, shared by the node tests.
#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "voram_client/json/parser.hpp"
#include "voram_client/node.hpp"
#include "voram_client/node_group_builders/breakdown.hpp"

namespace voram_client::testing {

// In the golden texts, a reference is written as one string when the node is empty or equals the
// column, and as a two-element array otherwise.
inline ValueNodeRef ref(std::string_view node, std::string_view column) {
  return ValueNodeRef(NodeName(node), ColumnName(column));
}
// Wraps a reference as a Value expression, written as {"Value":{"Node":...}}; int_lit and str_lit
// do the same for Int and String literals.
inline Expression col(std::string_view node, std::string_view column) { return expr::Value{literal::Node{ref(node, column)}}; }
inline Expression int_lit(std::int64_t v) { return expr::Value{literal::Int{v}}; }
inline Expression str_lit(std::string_view v) { return expr::Value{literal::String{std::string(v)}}; }

// All ten built-in kinds and a breakdown, with metadata absent, empty, partly and fully set.
inline std::vector<Node> every_kind_plan() {
  // The node order is fixed: the golden texts and the index checks in the tests depend on it, for
  // example index 10 for the breakdown.
  std::vector<Node> plan;
  plan.push_back(into_node(sql_value::SqlValueNode{"SUM(amount)", DataViewName("sales"), DataType::Float, std::nullopt},
                           NodeName("amount")));

  Node ids = into_node(GraphQlArrayParam{"ids", "[1,2]", DataViewName("dv"), DataType::Int, ColumnName("id")}, NodeName("ids"));
  // Metadata that is present but empty is written as {}, unlike the first node's absent metadata,
  // which is omitted.
  ids.metadata = node::NodeMetadata{};
  plan.push_back(std::move(ids));

  http_value::HttpValueNode http{{}, DataViewName("regions"), DataType::String, ColumnName("region")};
  // The params are inserted as b, a, B but written as B, a, b in byte order, while the nested
  // parsed object keeps its own order z, y.
  http.params["b"] = json::Value::from_u64(1);
  // Dereferencing the parse result relies on this literal being valid JSON.
  http.params["a"] = *json::parse(R"({"z":1,"y":[true,null,-2.5]})");
  http.params["B"] = json::Value("x");
  Node region = into_node(std::move(http), NodeName("region"));
  region.metadata = node::NodeMetadata{true, "user"};
  plan.push_back(std::move(region));

  // One rule with no priority compares the amount column with 100, and the rule set falls back to
  // the string small.
  RuleSet rules{{Rule{cond::Greater{col("", "amount"), int_lit(100)}, str_lit("big"), std::nullopt}}, str_lit("small")};
  plan.push_back(Node{NodeName("bucket"), DerivedNode{std::move(rules), {NodeName("amount")}, std::nullopt},
                      node::NodeMetadata{std::nullopt, "system"}});

  // The join starts with an empty condition list, which is filled on the next line; it has suffix
  // _r, no left branch and right branch rb.
  Join join{NodeName("t1"), NodeName("t2"), JoinMode::Inner, {}, "_r", std::nullopt, BranchId("rb")};
  join.join_on.emplace_back(col("t1", "id"), col("t2", "id"));
  plan.push_back(Node{NodeName("joined"), std::move(join)});

  plan.push_back(Node{NodeName("fork"), Fork{{ref("a", "a"), ref("t", "b")}}});

  plan.push_back(Node{NodeName("grouped"),
                      GroupBy{{ref("", "region")},
                              {aggregation::Sum{ref("amount", "amount")}, aggregation::WeightedAvg{ref("t", "p"), ref("", "q")}},
                              cond::True{}}});

  plan.push_back(Node{NodeName("all"), Union{{NodeName("t1"), NodeName("t2")}, std::nullopt}});

  Table table{{ref("amount", "amount"), ref("t", "x")}, {}};
  table.table_operations.push_back(table_op::Sort{{table::SortBy{col("", "x"), true, false}}});
  table.table_operations.push_back(table_op::Filter{cond::IsEmpty{col("", "x")}});
  // A negative offset with no limit is kept as given and written as -1 and null.
  table.table_operations.push_back(table_op::Limit{-1, std::nullopt});
  table_op::Select select;
  select.columns.emplace_back(ColumnName("y"), int_lit(1));
  table.table_operations.push_back(std::move(select));
  table_op::WithColumns with;
  with.columns.emplace_back(ColumnName("z"), Expression(expr::Value{literal::Dec{0.5}}));
  table.table_operations.push_back(std::move(with));
  table.table_operations.push_back(table_op::WithRowNumber{ColumnName("rn"), std::nullopt});
  plan.push_back(Node{NodeName("table"), std::move(table)});

  Unpivot unpivot{{ref("id", "id")}, {}, ColumnName("src"), std::nullopt, std::nullopt, std::nullopt};
  unpivot.column_mappings.push_back(ColumnMapping{column_mapping_source::ByName{ref("t", "a")}, ColumnName("v")});
  unpivot.column_mappings.push_back(
      ColumnMapping{column_mapping_source::ByDataType{DataType::Float, {ref("b", "b")}}, ColumnName("w")});
  plan.push_back(Node{NodeName("long"), std::move(unpivot)});

  auto breakdown = std::make_unique<Breakdown>();
  breakdown->attributes = {ref("region", "region")};
  breakdown->value_nodes = {aggregation::Sum{ref("amount", "amount")}};
  // Only the first level operation has a level range, 1 to 3; the other two have none, which is
  // written as null.
  breakdown->level_operations.emplace_back(LevelRange{1, 3}, level_op::Limit{std::nullopt, 5});
  breakdown->level_operations.emplace_back(std::nullopt, level_op::Filter{cond::True{}});
  breakdown->level_operations.emplace_back(std::nullopt, level_op::Sort{{table::SortBy{col("", "amount"), false, true}}});
  // The breakdown is held as a generic spec and written with type Breakdown, the only kind read
  // through the registry.
  plan.push_back(Node{NodeName("brk"), NodeSpec::Generic(std::move(breakdown))});
  return plan;
}

}  // namespace voram_client::testing
