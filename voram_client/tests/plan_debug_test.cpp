// The debug text of plan values, single-line and multi-line.
#include "voram_client/plan_debug.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "node_fixtures.hpp"
#include "voram_client/node_group_builders/breakdown.hpp"

namespace voram_client {
namespace {

using namespace voram_client::testing;

// Expected single-line text for col("", "amount"). The larger cases splice it in, so the column's
// rendering is spelled out only once.
constexpr const char* kAmount = R"(Value(Node(NodeRef(NodeName { name: "" }, ColumnName { name: "amount" }))))";

// Wraps a double as a Dec literal expression, so each float-formatting case below is a single
// call.
Expression dec(double v) { return expr::Value{literal::Dec{v}}; }

// Each pair holds the text produced and the text wanted. Every debug_string call runs while the
// array is built, before any comparison starts.
TEST(PlanDebug, SingleLine) {
  // Held as std::string so the cases can join it to string literals with +, which two const char*
  // operands would not allow.
  const std::string amount = kAmount;
  // The cases show the shape of the single-line form: records print as Name { member: value, ...
  // }, tuple-like values as Name(a, b), absent optionals as None and present ones as Some(...).
  // Count and Equals, built with two arguments, still print a trailing false, and Log with base 2
  // prints 2.0. The float cases pin the switch points: 0.0001 stays positional, 0.00001 becomes
  // 1e-5 and 1e16 is already exponential, while -0.0 keeps its sign.
  const std::pair<std::string, std::string> cases[] = {
      {debug_string(col("", "amount")), amount},
      {debug_string(Expression(expr::AggExpression{agg_expr::Count{col("", "amount")}})),
       "AggExpression(Count(" + amount + ", false))"},
      {debug_string(Expression(expr::Over{col("", "amount"), std::nullopt, std::pair{std::vector<Expression>{}, SortOptions{}}})),
       "Over { input: " + amount +
           ", partition_by: None, order_by: Some(([], SortOptions { descending: false, nulls_last: false, maintain_order: false })), "
           "options: GroupsToRows }"},
      // Floats: positional within [1e-4, 1e16), exponential outside.
      {debug_string(dec(1)), "Value(Dec(1.0))"},
      {debug_string(dec(0.0001)), "Value(Dec(0.0001))"},
      {debug_string(dec(0.00001)), "Value(Dec(1e-5))"},
      {debug_string(dec(1e16)), "Value(Dec(1e16))"},
      {debug_string(dec(123.25)), "Value(Dec(123.25))"},
      {debug_string(dec(-2.5e20)), "Value(Dec(-2.5e20))"},
      {debug_string(dec(-0.0)), "Value(Dec(-0.0))"},
      {debug_string(dec(std::nan(""))), "Value(Dec(NaN))"},
      {debug_string(dec(-std::numeric_limits<double>::infinity())), "Value(Dec(-inf))"},
      {debug_string(Expression(expr::MathFn{math_fn::Log{int_lit(8), 2}})),
       "MathFn(Log { input: Value(Int(8)), base: 2.0 })"},
      // Texts are quoted; the single-line form never breaks a line.
      {debug_string(str_lit("a\"b\nc\\")), R"(Value(String("a\"b\nc\\")))"},
      {debug_string(Expression(expr::Value{literal::Date{Date{2024, 2, 29}}})), "Value(Date(2024-02-29))"},
      {debug_string(Expression(expr::Value{literal::DateTime{DateTime{Date{2024, 2, 29}, 13, 5, 0, 250'000'000}}})),
       "Value(DateTime(2024-02-29T13:05:00.25))"},
      {debug_string(Expression(expr::Value{literal::Null{DataType::DateTime}})), "Value(Null(DateTime))"},
      {debug_string(Expression(expr::AggExpression{agg_expr::Len{}})), "AggExpression(Len)"},
      {debug_string(Condition(cond::True{})), "True"},
      {debug_string(Condition(cond::And{})), "And([])"},
      {debug_string(Condition(cond::StartsWith{int_lit(1), "pre", false})), R"(StartsWith(Value(Int(1)), "pre", false))"},
      {debug_string(Expression(expr::Condition{Condition(cond::Equals{int_lit(1), int_lit(2)})})),
       "Condition(Equals(Value(Int(1)), Value(Int(2)), false))"},
      {debug_string(Expression(expr::RuleSet{RuleSet{{}, int_lit(0)}})), "RuleSet(RuleSet { rules: [], default: Value(Int(0)) })"},
      {debug_string(Rule{cond::False{}, int_lit(1), std::nullopt}),
       "Rule { condition: False, on_match: Value(Int(1)), priority: None }"},
      {debug_string(Rule{cond::False{}, int_lit(1), -3}), "Rule { condition: False, on_match: Value(Int(1)), priority: Some(-3) }"},
      {debug_string(Expression(expr::StringFn{string_fn::ReplaceN{str_lit("a"), str_lit("b"), str_lit("c"), true, 1}})),
       R"(StringFn(ReplaceN { input: Value(String("a")), pattern: Value(String("b")), value: Value(String("c")), literal: true, n: Some(1) }))"},
      {debug_string(Expression(expr::MathFn{math_fn::Rank{int_lit(1), RankOptions{RankMethod::Dense, true}, 7}})),
       "MathFn(Rank { input: Value(Int(1)), rank_options: RankOptions { method: Dense, descending: true }, seed: Some(7) })"},
      {debug_string(Expression(expr::BinaryExpression{BinaryOperator::Divide, int_lit(1), int_lit(2)})),
       "BinaryExpression { operator: Divide, left: Value(Int(1)), right: Value(Int(2)) }"},
      {debug_string(Expression(expr::AggExpression{agg_expr::Variance{int_lit(1), 1}})),
       "AggExpression(Variance(Value(Int(1)), 1))"},
      {debug_string(Aggregation(aggregation::WeightedSum{ref("t", "v"), ref("", "w")})),
       R"(WeightedSum { value: NodeRef(NodeName { name: "t" }, ColumnName { name: "v" }), weight: NodeRef(NodeName { name: "" }, ColumnName { name: "w" }) })"},
      {debug_string(table::SortBy{int_lit(1), true, false}), "SortBy { by: Value(Int(1)), descending: true, nulls_last: false }"},
      // Level-operation pairs of a breakdown.
      {debug_string(LevelOperationPair{LevelRange{0, 2}, level_op::Limit{std::nullopt, 5}}),
       "(Some(0..2), Limit { offset: None, limit: Some(5) })"},
      {debug_string(LevelOperationPair{std::nullopt, level_op::Limit{std::nullopt, 5}}),
       "(None, Limit { offset: None, limit: Some(5) })"},
      {debug_string(LevelOperation(level_op::Filter{cond::False{}})), "Filter(False)"},
      // Source-column records.
      {debug_string(sql_value::SqlValueNode{"SUM(x)", DataViewName("dv"), DataType::Float, std::nullopt}),
       R"x(SqlValueNode { sql_projection: "SUM(x)", data_view_name: DataViewName { name: "dv" }, data_type: Float, column_name: None })x"},
      {debug_string(GraphQlArrayParam{"p", "v", DataViewName("dv"), DataType::Int, ColumnName("c")}),
       R"(GraphQlArrayParam { param_name: "p", value: "v", data_view_name: DataViewName { name: "dv" }, data_type: Int, column_name: Some(ColumnName { name: "c" }) })"},
      {debug_string(http_value::HttpValueNode{{{"b", json::Value::from_u64(1)}, {"a", json::Value("x")}},
                                              DataViewName("dv"),
                                              DataType::Bool,
                                              ColumnName("c")}),
       R"(HttpValueNode { params: {"a":"x","b":1}, data_view_name: DataViewName { name: "dv" }, data_type: Bool, column_name: ColumnName { name: "c" } })"},
  };
  // EXPECT_EQ does not stop the test, so one run reports every mismatching pair.
  for (const auto& [got, want] : cases) EXPECT_EQ(got, want);
}

// Passing true selects the multi-line form: each child goes on its own line, four spaces deeper
// than its parent and followed by a comma, and the closing bracket returns to the parent's indent.
TEST(PlanDebug, MultiLine) {
  EXPECT_EQ(debug_string(Condition(cond::Not{Condition(cond::True{})}), true), "Not(\n    True,\n)");
  // A value with no children, such as True, prints the same in both forms.
  EXPECT_EQ(debug_string(Condition(cond::True{}), true), "True");
  EXPECT_EQ(debug_string(Expression(expr::AggExpression{agg_expr::Len{}}), true), "AggExpression(\n    Len,\n)");
  // An empty list stays [] on one line; only the Or around it is broken open.
  EXPECT_EQ(debug_string(Condition(cond::Or{}), true), "Or(\n    [],\n)");
  // Three levels of nesting give indents of 4, 8 and 12 spaces, and the float keeps its
  // exponential 1e-5 form inside the multi-line layout.
  EXPECT_EQ(debug_string(Rule{cond::False{}, dec(0.00001), std::nullopt}, true),
            "Rule {\n"
            "    condition: False,\n"
            "    on_match: Value(\n"
            "        Dec(\n"
            "            1e-5,\n"
            "        ),\n"
            "    ),\n"
            "    priority: None,\n"
            "}");

  // every_kind_plan comes from node_fixtures, and the test expects its last node to carry a
  // generic spec. If a different alternative is active, std::get throws std::bad_variant_access.
  const std::vector<Node> plan = every_kind_plan();
  const GenericNodeSpec& generic = *std::get<NodeSpec::Generic>(plan.back().spec);
  std::string via_interface;
  // The writer appends to via_interface, and true is passed as in the multi-line debug_string
  // calls above.
  debug::Writer w(via_interface, true);
  // Formats through the generic spec's fmt, without naming the concrete type.
  generic.fmt(w);
  // The generic path must produce the same text as formatting the cast Breakdown directly.
  EXPECT_EQ(via_interface, debug_string(*generic_spec_cast<Breakdown>(generic), true));
  // Each level operation prints as a two-element tuple: an optional level range (Some of 1..3, or
  // None), then the operation itself.
  EXPECT_EQ(via_interface,
            R"(Breakdown {
    attributes: [
        NodeRef(
            NodeName {
                name: "region",
            },
            ColumnName {
                name: "region",
            },
        ),
    ],
    value_nodes: [
        Sum(
            NodeRef(
                NodeName {
                    name: "amount",
                },
                ColumnName {
                    name: "amount",
                },
            ),
        ),
    ],
    filter: True,
    node_id_separator: None,
    level_operations: [
        (
            Some(
                1..3,
            ),
            Limit {
                offset: None,
                limit: Some(
                    5,
                ),
            },
        ),
        (
            None,
            Filter(
                True,
            ),
        ),
        (
            None,
            Sort(
                [
                    SortBy {
                        by: Value(
                            Node(
                                NodeRef(
                                    NodeName {
                                        name: "",
                                    },
                                    ColumnName {
                                        name: "amount",
                                    },
                                ),
                            ),
                        ),
                        descending: false,
                        nulls_last: true,
                    },
                ],
            ),
        ),
    ],
})");
}

// Formatting 100,000 nested Null expressions must finish. The test fails if the formatter exhausts
// the stack at this depth.
TEST(PlanDebug, DeepTrees) {
  Expression e = int_lit(1);
  // Moving the previous expression into the new wrapper avoids copying the growing chain at every
  // step.
  for (int i = 0; i < 100'000; ++i) e = expr::Null{std::move(e)};
  const std::string text = debug_string(e);
  // Each Null level adds Null( and ) for 6 characters, and the innermost literal adds 13, so the
  // expected size is 100,000 × 6 + 13 = 600,013.
  EXPECT_EQ(text.size(), 100'000 * std::string("Null()").size() + std::string("Value(Int(1))").size());
}

}  // namespace
}  // namespace voram_client
