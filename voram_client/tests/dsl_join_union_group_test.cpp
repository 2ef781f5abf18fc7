// Joins (with the sentinels and the suffix rule), unions and group-bys of table pipelines.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "dsl_test_util.hpp"
#include "node_fixtures.hpp"
#include "voram_client/dsl/expr.hpp"
#include "voram_client/dsl/table_ops.hpp"

namespace voram_client::dsl {
namespace {

using table_ops::TableBuilder;
using testing::col;
using testing::golden;
using testing::int_lit;
using testing::ref;

// A pipeline named `name` whose table reads `columns` of the node `node` and selects them.
TableBuilder selecting(std::string_view name, std::string_view node, std::vector<std::string> columns) {
  // Each column becomes an input read from `node` under its own name, so selecting("L", "x", {"a",
  // "b"}) gives the inputs (x, a) and (x, b) seen in the golden output.
  std::vector<ValueNodeRef> refs;
  for (const std::string& c : columns) refs.push_back(ref(node, c));
  // The builder starts with no nodes of its own and a table with no steps, so the select below is
  // its only operation.
  TableBuilder tb{{}, Table{std::move(refs), {}}, NodeName(name)};
  // The Select step fixes the table's outputs to exactly `columns`, which are the names a later
  // join compares and suffixes.
  tb.select_in_place(columns);
  return tb;
}

// One join key that compares `column` on the left with the same column on the right; col(left,
// column) is written as the pair [left, column] in the Join spec.
std::vector<std::pair<Expression, Expression>> key(std::string_view left, std::string_view right, std::string_view column) {
  std::vector<std::pair<Expression, Expression>> keys;
  keys.emplace_back(col(left, column), col(right, column));
  return keys;
}

// Only the column half of each input of the current table, so after a join this lists the joined
// table's columns in order, with duplicates kept.
std::vector<std::string> value_node_columns(const TableBuilder& tb) {
  std::vector<std::string> out;
  for (const ValueNodeRef& r : tb.table.value_nodes) out.push_back(r.column.to_string());
  return out;
}

TEST(Join, InnerWithoutSuffix) {
  TableBuilder tb = selecting("L", "x", {"a", "b"});
  // No suffix is given, yet the Join spec below carries "_right": a missing suffix falls back to
  // that default.
  tb.join_in_place(selecting("R", "y", {"b", "c"}), JoinMode::Inner, key("L", "R", "b"), std::nullopt);
  // The join and its table each take a drawn seven-character id; the golden output sees them as G1
  // and G2.
  EXPECT_TRUE(std::regex_match(tb.table_name.to_string(), std::regex("join_L_R@[A-Za-z0-9]{7}_table@[A-Za-z0-9]{7}")));
  // Build lists the left pipeline, the right one, the Join node and last the table reading it:
  // left's a and b, then right's b renamed b_right because it clashes, then right's c.
  EXPECT_EQ(
      golden(std::move(tb).build()),
      R"j([{"name":"L","spec":{"type":"Table","value_nodes":[["x","a"],["x","b"]],"table_operations":[{"Select":[["a",{"Value":{"Node":"a"}}],["b",{"Value":{"Node":"b"}}]]}]}},)j"
      R"j({"name":"R","spec":{"type":"Table","value_nodes":[["y","b"],["y","c"]],"table_operations":[{"Select":[["b",{"Value":{"Node":"b"}}],["c",{"Value":{"Node":"c"}}]]}]}},)j"
      R"j({"name":"join_L_R@G1","spec":{"type":"Join","left":"L","right":"R","join_mode":"Inner","join_on":[[{"Value":{"Node":["L","b"]}},{"Value":{"Node":["R","b"]}}]],)j"
      R"j("suffix":"_right","left_branch_name":null,"right_branch_name":null}},)j"
      R"j({"name":"join_L_R@G1_table@G2","spec":{"type":"Table","value_nodes":[["join_L_R@G1","a"],["join_L_R@G1","b"],["join_L_R@G1","b_right"],["join_L_R@G1","c"]],"table_operations":[]}}])j");
}

// Left, Right, Inner, Cross and Full append the right side's columns; Semi and Anti keep only the
// left ones, yet their spec still records the suffix.
TEST(Join, ModesAndSuffix) {
  struct Case {
    JoinMode mode;
    std::optional<std::string> suffix;
    std::vector<std::string> columns;
    std::string spec_suffix;
  };
  const std::vector<std::string> both = {"a", "b", "b_right", "c"};
  const std::vector<std::string> left_only = {"a", "b"};
  const Case cases[] = {
      {JoinMode::Left, std::nullopt, both, "_right"},   {JoinMode::Right, std::nullopt, both, "_right"},
      {JoinMode::Inner, std::nullopt, both, "_right"},  {JoinMode::Cross, std::nullopt, both, "_right"},
      {JoinMode::Full, std::nullopt, both, "_right"},   {JoinMode::Semi, std::nullopt, left_only, "_right"},
      {JoinMode::Anti, std::nullopt, left_only, "_right"},
      {JoinMode::Left, "_r", {"a", "b", "b_r", "c"}, "_r"},
      {JoinMode::Anti, "_r", left_only, "_r"},
  };
  for (const Case& c : cases) {
    // Failure label: the mode's name and the suffix, or "(none)" when no suffix is given.
    const std::string what = std::string(variant_name(c.mode)) + " " + c.suffix.value_or("(none)");
    TableBuilder tb = selecting("L", "x", {"a", "b"});
    // No keys are passed, since which columns come out depends only on the mode and the suffix.
    tb.join_in_place(selecting("R", "y", {"b", "c"}), c.mode, {}, c.suffix);
    EXPECT_EQ(value_node_columns(tb), c.columns) << what;
    // The Join node is the last of the builder's nodes; the table that reads it is held in
    // tb.table, not in nodes.
    const Join& join = std::get<Join>(tb.nodes.back().spec);
    EXPECT_EQ(join.join_mode, c.mode) << what;
    EXPECT_EQ(join.suffix, c.spec_suffix) << what;
  }
}

TEST(Join, SuffixedNameIsNotComparedAgain) {
  // Right's b clashes with left's b and becomes b_right; that new name is not checked again
  // against the left's own b_right, so the name appears twice.
  TableBuilder tb = selecting("L", "x", {"b", "b_right"});
  tb.join_in_place(selecting("R", "y", {"b"}), JoinMode::Left, {}, std::nullopt);
  EXPECT_EQ(value_node_columns(tb), (std::vector<std::string>{"b", "b_right", "b_right"}));
}

TEST(Join, WithACopyOfItselfKeepsTheLeftSidesNodes) {
  // A single source node a, read as (a, a) by the table T.
  TableBuilder tb{{into_node(sql_value::SqlValueNode{"a", DataViewName("v"), DataType::Int, ColumnName("a")}, NodeName("a"))},
                  Table{{ref("a", "a")}, {}},
                  NodeName("T")};
  tb.select_in_place({"a"});
  // The copy keeps the name T, so both sides of the join are the same table.
  TableBuilder copy = tb.clone();
  tb.join_in_place(std::move(copy), JoinMode::Inner, key("T", "T", "a"), std::nullopt);
  EXPECT_EQ(value_node_columns(tb), (std::vector<std::string>{"a", "a_right"}));
  const std::vector<Node> built = std::move(tb).build();
  std::vector<std::string> names;
  for (const Node& n : built) names.push_back(testing::normalise_ids(n.name.view()));
  // Node a and table T are listed once although both pipelines carried them.
  EXPECT_EQ(names, (std::vector<std::string>{"a", "T", "join_T_T@G1", "join_T_T@G1_table@G2"}));
  const Join& join = std::get<Join>(built[2].spec);
  // The Join node names T on both sides.
  EXPECT_EQ(join.left, join.right);
}

// __LEFT__ and __RIGHT__ stand for the two sides: in join_on they are written unchanged, while in
// the new column expressions they are re-pointed at the join's table, and a clashing right column
// takes its suffixed name.
TEST(WithColumnsFrom, SentinelsResolveAndRightColumnsAreDropped) {
  TableBuilder tb = selecting("L", "s", {"x", "id"});
  std::vector<std::pair<std::string, Expression>> columns;
  // z adds the right side's y to the left side's x; y does not clash, so it keeps its name.
  columns.emplace_back("z", Expression(voram_client::expr::BinaryExpression{BinaryOperator::Add, col("__RIGHT__", "y"),
                                                                           col("__LEFT__", "x")}));
  // id exists on both sides, so __RIGHT__ id resolves to id_right.
  columns.emplace_back("w", col("__RIGHT__", "id"));
  columns.emplace_back("x", col("other", "x"));  // replaces a left column: listed once, at the end
  // The closing Select keeps the left side's id and x plus z and w; the right side's id_right and
  // y are read by the expressions but not kept.
  tb.with_columns_from_in_place(selecting("R", "t", {"id", "y"}), std::move(columns), JoinMode::Left,
                                key("__LEFT__", "__RIGHT__", "id"));
  const std::vector<Node> built = std::move(tb).build();
  ASSERT_EQ(built.size(), 4u);  // L, R, the join and its table
  // Only the join and its table are compared; the Select lists id first because the replaced x
  // moves to the end.
  EXPECT_EQ(
      golden(std::span<const Node>(built).subspan(2)),
      R"j([{"name":"join_L_R@G1","spec":{"type":"Join","left":"L","right":"R","join_mode":"Left",)j"
      R"j("join_on":[[{"Value":{"Node":["__LEFT__","id"]}},{"Value":{"Node":["__RIGHT__","id"]}}]],"suffix":"_right","left_branch_name":null,"right_branch_name":null}},)j"
      R"j({"name":"join_L_R@G1_table@G2","spec":{"type":"Table","value_nodes":[["join_L_R@G1","x"],["join_L_R@G1","id"],["join_L_R@G1","id_right"],["join_L_R@G1","y"]],"table_operations":[)j"
      R"j({"WithColumns":[["z",{"BinaryExpression":{"operator":"Add","left":{"Value":{"Node":["join_L_R@G1_table@G2","y"]}},"right":{"Value":{"Node":["join_L_R@G1_table@G2","x"]}}}}],)j"
      R"j(["w",{"Value":{"Node":["join_L_R@G1_table@G2","id_right"]}}],["x",{"Value":{"Node":["other","x"]}}]]},)j"
      R"j({"Select":[["id",{"Value":{"Node":"id"}}],["z",{"Value":{"Node":"z"}}],["w",{"Value":{"Node":"w"}}],["x",{"Value":{"Node":"x"}}]]}]}}])j");
}

// Even with no inputs, a Union node and a table reading it are built, the table having no columns.
TEST(Union, OfNoPipelines) {
  EXPECT_EQ(golden(TableBuilder::union_({}).build()),
            R"([{"name":"union_@G1","spec":{"type":"Union","inputs":[],"columns":null}},)"
            R"({"name":"table_@G2","spec":{"type":"Table","value_nodes":[],"table_operations":[]}}])");
}

TEST(Union, OfOnePipelineReturnsItUntouched) {
  TableBuilder tb = selecting("A", "s", {"a"});
  const std::string before = golden(tb.clone().build());
  // An empty script for the id generator in this scope, so the union of one pipeline runs with no
  // words to draw.
  testing::ScriptedWords no_draws({});
  std::vector<TableBuilder> one;
  one.push_back(std::move(tb));
  TableBuilder united = TableBuilder::union_(std::move(one));
  // The result is the input itself: its table name and built nodes match the copy taken before.
  EXPECT_EQ(united.table_name.view(), "A");
  EXPECT_EQ(golden(std::move(united).build()), before);
}

TEST(Union, OfTwoPipelinesSelectingTheSameColumns) {
  TableBuilder a = selecting("A", "src_a", {"a", "b"});
  // An extra node on A's list; it is built first, before both tables.
  a.nodes.push_back(into_node(sql_value::SqlValueNode{"a", DataViewName("v"), DataType::Int, std::nullopt}, NodeName("src_a")));
  std::vector<TableBuilder> both;
  both.push_back(std::move(a));
  both.push_back(selecting("B", "src_b", {"a", "b"}));
  TableBuilder united = TableBuilder::union_(std::move(both));
  std::vector<std::string> outputs;
  // outputs() reports a and b once, while the built table below lists each input's columns in
  // turn: a, b, a, b.
  for (const ValueNodeRef& r : united.outputs()) outputs.push_back(r.column.to_string());
  EXPECT_EQ(outputs, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(
      golden(std::move(united).build()),
      R"j([{"name":"src_a","spec":{"type":"SqlValueNode","sql_projection":"a","data_view_name":"v","data_type":"Int","column_name":null}},)j"
      R"j({"name":"A","spec":{"type":"Table","value_nodes":[["src_a","a"],["src_a","b"]],"table_operations":[{"Select":[["a",{"Value":{"Node":"a"}}],["b",{"Value":{"Node":"b"}}]]}]}},)j"
      R"j({"name":"B","spec":{"type":"Table","value_nodes":[["src_b","a"],["src_b","b"]],"table_operations":[{"Select":[["a",{"Value":{"Node":"a"}}],["b",{"Value":{"Node":"b"}}]]}]}},)j"
      R"j({"name":"union_@G1","spec":{"type":"Union","inputs":["A","B"],"columns":null}},)j"
      R"j({"name":"table_@G2","spec":{"type":"Table","value_nodes":[["union_@G1","a"],["union_@G1","b"],["union_@G1","a"],["union_@G1","b"]],"table_operations":[]}}])j");
}

TEST(GroupBy, NodeBeforeTheTableItReadsAndEveryReferenceRepointed) {
  // T's inputs read node s; the group-by's references name no node, so they are re-pointed at T.
  TableBuilder tb{{}, Table{{ref("s", "region"), ref("s", "amount"), ref("s", "price"), ref("s", "qty")}, {}}, NodeName("T")};
  // Attributes, then aggregations, then a filter; each reference without a node name, the filter's
  // amount included, comes out as [T, column].
  tb.group_by_in_place(GroupBy{{ValueNodeRef("region")},
                               {aggregation::Sum{ValueNodeRef("amount")},
                                aggregation::WeightedAvg{ValueNodeRef("price"), ValueNodeRef("qty")}},
                               cond::Greater{expr::col("amount"), int_lit(0)}});
  // The GroupBy node is listed before T although it reads T; the new table reads region, then one
  // column per aggregation: amount, and for WeightedAvg its value price, not its weight qty.
  EXPECT_EQ(
      golden(std::move(tb).build()),
      R"j([{"name":"group_by@G1","spec":{"type":"GroupBy","attributes":[["T","region"]],)j"
      R"j("value_nodes":[{"Sum":["T","amount"]},{"WeightedAvg":{"value":["T","price"],"weight":["T","qty"]}}],)j"
      R"j("filter":{"Greater":[{"Value":{"Node":["T","amount"]}},{"Value":{"Int":0}}]}}},)j"
      R"j({"name":"T","spec":{"type":"Table","value_nodes":[["s","region"],["s","amount"],["s","price"],["s","qty"]],"table_operations":[]}},)j"
      R"j({"name":"table_@G2","spec":{"type":"Table","value_nodes":[["group_by@G1","region"],["group_by@G1","amount"],["group_by@G1","price"]],"table_operations":[]}}])j");
}

}  // namespace
}  // namespace voram_client::dsl
