// The node model: source-column operations, deep copies, the walks over value-node references
// and the output columns of a table.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "voram_client/node.hpp"
#include "voram_client/node_group_builders/breakdown.hpp"
#include "voram_client/node_serialization.hpp"
#include "voram_client/value_node_refs_visitors.hpp"

namespace voram_client {
namespace {

// ref pairs a node name with a column name; the tests print such a pair as "node.column", and an
// empty node name prints as ".column".
ValueNodeRef ref(std::string_view node, std::string_view column) { return ValueNodeRef(NodeName(node), ColumnName(column)); }
// col wraps a reference as a node-literal expression, so it is the only kind of leaf the reference
// walks report; lit builds an integer literal, which they skip.
Expression col(std::string_view node, std::string_view column) { return expr::Value{literal::Node{ref(node, column)}}; }
Expression lit(std::int64_t v) { return expr::Value{literal::Int{v}}; }

// Joins the references in the given order with single spaces and no trailing space, so an empty
// list gives "" and {A.x, B.y} gives "A.x B.y".
std::string refs_text(const std::vector<ValueNodeRef>& refs) {
  std::string out;
  for (const ValueNodeRef& r : refs) {
    if (!out.empty()) out += " ";
    out += std::string(r.node.view()) + "." + std::string(r.column.view());
  }
  return out;
}

// Runs a read-only DependencyCollector over any value the walk accepts and prints what it
// gathered, in visit order.
template <class T>
std::string collected(const T& value) {
  DependencyCollector c;
  visit_value_node_refs(value, c);
  return refs_text(c.refs());
}

// ---------------------------------------------------------------- source-column kinds

TEST(NodeModel, SourceColumnOperations) {
  // These checks run at compile time, so a kind that stops satisfying the concept breaks the build
  // rather than failing the test.
  static_assert(SourceColumnNodeSpec<sql_value::SqlValueNode>);
  static_assert(SourceColumnNodeSpec<GraphQlArrayParam>);
  static_assert(SourceColumnNodeSpec<http_value::HttpValueNode>);

  // The last field is the node's own column name; it is empty here, so column_name falls back to
  // the node name passed in.
  sql_value::SqlValueNode sql{"SUM(x)", DataViewName("sales"), DataType::Float, std::nullopt};
  const NodeName fallback("N");
  ColumnName c = column_name(sql, fallback);
  EXPECT_EQ(c.view(), "N");
  EXPECT_TRUE(c.text().shares_with(fallback.text()));  // the fallback's text, not a copy
  set_column_name(sql, ColumnName("C"));
  EXPECT_EQ(column_name(sql, fallback).view(), "C");
  // Once a column name is set, any fallback is ignored, whatever node name is passed.
  EXPECT_EQ(column_name(sql, NodeName("other")).view(), "C");
  EXPECT_TRUE(data_view_name(sql).text().shares_with(sql.data_view_name.text()));

  GraphQlArrayParam gql{"ids", "1,2", DataViewName("dv"), DataType::Int, std::nullopt};
  EXPECT_EQ(column_name(gql, fallback).view(), "N");

  // This node carries its own column name, so the fallback is never used.
  http_value::HttpValueNode http{{}, DataViewName("dv"), DataType::String, ColumnName("own")};
  EXPECT_EQ(column_name(http, fallback).view(), "own");
  set_column_name(http, ColumnName("renamed"));
  EXPECT_EQ(column_name(http, fallback).view(), "renamed");

  const Node n = into_node(sql, NodeName("node"));
  EXPECT_EQ(n.name.view(), "node");
  EXPECT_FALSE(n.metadata.has_value());
  // The spec index follows the order of the variant's alternatives: the SQL kind is 0, the GraphQL
  // kind 1 and the HTTP kind 2.
  EXPECT_EQ(n.spec.index(), 0u);
  EXPECT_EQ(into_node(gql, NodeName("g")).spec.index(), 1u);
  EXPECT_EQ(into_node(http, NodeName("h")).spec.index(), 2u);
}

// ---------------------------------------------------------------- deep copy

TEST(NodeModel, CopiesAreIndependent) {
  // Renaming the column in the copy must leave the original at "a", which shows the spec is copied
  // rather than shared.
  Node original = into_node(sql_value::SqlValueNode{"x", DataViewName("dv"), DataType::Int, ColumnName("a")}, NodeName("n"));
  original.metadata = node::NodeMetadata{};
  Node copy = original;
  set_column_name(std::get<sql_value::SqlValueNode>(copy.spec), ColumnName("b"));
  EXPECT_EQ(std::get<sql_value::SqlValueNode>(original.spec).column_name->view(), "a");
  ASSERT_TRUE(copy.metadata.has_value());  // empty metadata stays present
  EXPECT_EQ(*copy.metadata, node::NodeMetadata{});

  // The filter refers to column x with an empty node name; only the copy is rewritten, so the
  // original must still print ".x".
  Table t{{ref("A", "x")}, {table_op::Filter{cond::Greater{col("", "x"), lit(1)}}}};
  Table tc = t;
  // Judging by these tests, the swapper puts its node name on every reference it visits, whatever
  // node name the reference had, and leaves the column as it was.
  NodeRefSwapper swap(NodeName("T"));
  visit_value_node_refs_mut(std::get<table_op::Filter>(tc.table_operations[0]).condition, swap);
  EXPECT_EQ(collected(std::get<table_op::Filter>(t.table_operations[0]).condition), ".x");
  EXPECT_EQ(collected(std::get<table_op::Filter>(tc.table_operations[0]).condition), "T.x");
}

TEST(NodeModel, GenericSpecCopiesThroughClone) {
  auto b = std::make_unique<Breakdown>();
  b->attributes = {ref("src", "region")};
  b->value_nodes = {aggregation::Sum{ref("src", "amount")}};
  b->node_id_separator = "/";
  const Node original{NodeName("brk"), NodeSpec(NodeSpec::Generic(std::move(b))), std::nullopt};
  Node copy = original;
  const auto& g = std::get<NodeSpec::Generic>(copy.spec);
  EXPECT_EQ(g->type_name(), "Breakdown");
  // Comparing addresses shows that copying a Generic spec builds a new object rather than sharing
  // the pointer, while the type name and fields carry over.
  EXPECT_NE(&*g, &*std::get<NodeSpec::Generic>(original.spec));
  ASSERT_NE(generic_spec_cast<Breakdown>(*g), nullptr);
  EXPECT_EQ(*generic_spec_cast<Breakdown>(*g)->node_id_separator, "/");

  // Writes a one-node list in compact form and dereferences the result, assuming the write
  // succeeds; equal text means the clone kept every field that is serialized.
  auto text = [](const Node& n) { return *write_node_list(std::span<const Node>(&n, 1), json::Style::Compact); };
  EXPECT_EQ(text(copy), text(original));
}

// ---------------------------------------------------------------- walks

TEST(NodeModel, WalkOrder) {
  // Nothing to visit: the visitor is never called.
  int calls = 0;
  Expression plain = expr::BinaryExpression{BinaryOperator::Add, lit(1), lit(2)};
  // The literals hold no references, so a visitor passed to the walk is never called.
  visit_value_node_refs_mut(plain, [&](ValueNodeRef&) { ++calls; });
  EXPECT_EQ(calls, 0);

  EXPECT_EQ(collected(Condition(cond::Between{col("a", "1"), col("a", "2"), col("a", "3")})), "a.1 a.2 a.3");
  EXPECT_EQ(collected(Condition(cond::Equals{col("a", "l"), col("a", "r")})), "a.l a.r");

  // Each rule's condition before its result, the default last.
  RuleSet rs{{Rule{cond::IsEmpty{col("r1", "c")}, col("r1", "m")}, Rule{cond::Less{col("r2", "c"), lit(0)}, col("r2", "m")}},
             col("d", "d")};
  // References in the default come after those of every rule.
  EXPECT_EQ(collected(Expression(expr::RuleSet{std::move(rs)})), "r1.c r1.m r2.c r2.m d.d");

  // Repeats are kept.
  EXPECT_EQ(collected(Condition(cond::Equals{col("a", "x"), col("a", "x")})), "a.x a.x");

  // Window: input, partition list, order list; absent members skipped.
  Expression over = expr::Over{col("w", "in"), std::vector<Expression>{col("w", "p1"), col("w", "p2")},
                               std::pair{std::vector<Expression>{col("w", "o")}, SortOptions{}}};
  EXPECT_EQ(collected(over), "w.in w.p1 w.p2 w.o");
  EXPECT_EQ(collected(Expression(expr::Over{col("w", "in"), std::nullopt, std::nullopt})), "w.in");

  // Functions: operands in declaration order.
  Expression fn = expr::StringFn{string_fn::ReplaceN{col("s", "in"), col("s", "pat"), col("s", "val"), true, 1}};
  // The flag and the count of ReplaceN are not expressions, so they add nothing; only the three
  // operands are visited.
  EXPECT_EQ(collected(fn), "s.in s.pat s.val");
  EXPECT_EQ(collected(Expression(expr::MathFn{math_fn::Pow{col("m", "b"), col("m", "e")}})), "m.b m.e");
  // Len has no operand, so the walk yields nothing and the result is "".
  EXPECT_EQ(collected(Expression(expr::AggExpression{agg_expr::Len{}})), "");
  EXPECT_EQ(collected(Expression(expr::AggExpression{agg_expr::Count{col("c", "x")}})), "c.x");

  // Conditions inside expressions, lists of conditions, negation, string tests.
  std::vector<Condition> list;
  list.push_back(cond::Not{Condition(cond::StartsWith{col("n", "s"), "pre"})});
  list.push_back(cond::True{});
  list.push_back(cond::Or{{cond::Contains{col("o", "t"), "x"}}});
  // True adds nothing, while Not, Or and And are walked into, so only the two string tests report
  // references.
  EXPECT_EQ(collected(Expression(expr::Condition{Condition(cond::And{std::move(list)})})), "n.s o.t");
}

TEST(NodeModel, Rewriting) {
  Condition c = cond::And{{cond::Equals{col("", "C"), col("N", "C")}, cond::IsEmpty{col("N", "D")}}};
  NodeRefSwapper swap(NodeName("T"));
  visit_value_node_refs_mut(c, swap);
  // Both the empty node name and "N" become "T", and the repeated T.C is kept.
  EXPECT_EQ(collected(c), "T.C T.C T.D");

  // A function object rewrites in place; the columns stay.
  Expression e = expr::Coalesce{{col("a", "x"), col("b", "y")}};
  // The lambda changes only the column, so the node names a and b stay.
  visit_value_node_refs_mut(e, [](ValueNodeRef& r) { r.column = ColumnName(std::string(r.column.view()) + "!"); });
  EXPECT_EQ(collected(e), "a.x! b.y!");
}

TEST(NodeModel, BreakdownWalk) {
  Breakdown b;
  b.attributes = {ref("t", "a"), ref("t", "b")};
  b.value_nodes = {aggregation::WeightedAvg{ref("t", "v"), ref("t", "w")}};
  b.level_operations.emplace_back(std::nullopt, level_op::Limit{std::nullopt, 5});
  b.level_operations.emplace_back(LevelRange{0, 1},
                                  level_op::Sort{{table::SortBy{col("s", "k"), false, false}}});
  b.level_operations.emplace_back(std::nullopt, level_op::Filter{cond::IsEmpty{col("f", "c")}});
  b.filter = cond::Greater{col("t", "f"), lit(0)};
  DependencyCollector c;
  b.visit_value_node_refs(c);
  // The order is attributes, value-node inputs (WeightedAvg gives two), the breakdown filter, then
  // the level operations in the order they were added. So t.f comes before s.k even though the
  // filter was assigned last, and Limit adds nothing.
  EXPECT_EQ(refs_text(c.refs()), "t.a t.b t.v t.w t.f s.k f.c");

  NodeRefSwapper swap(NodeName("X"));
  // The mutating walk reaches the same references as the read-only one, so every node name becomes
  // X.
  b.visit_value_node_refs_mut(swap);
  DependencyCollector after;
  b.visit_value_node_refs(after);
  EXPECT_EQ(refs_text(after.refs()), "X.a X.b X.v X.w X.f X.k X.c");
}

TEST(NodeModel, DeepTrees) {
  Expression e = col("deep", "x");
  // 100,000 nested Null wrappers; the walk must reach the single leaf at the bottom without
  // overflowing the stack.
  for (int i = 0; i < 100'000; ++i) e = expr::Null{std::move(e)};
  EXPECT_EQ(collected(e), "deep.x");

  // A node holding it is copied, written and released without running out of stack; the text
  // nests beyond what the reader accepts, and reading it back says so.
  std::vector<Node> plan;
  plan.push_back(Node{NodeName("t"), Table{{}, {table_op::WithColumns{{{ColumnName("c"), std::move(e)}}}}}});
  const std::vector<Node> copy = plan;
  // Writing succeeds at this depth; only reading the text back fails.
  auto text = write_node_list(copy, json::Style::Compact);
  ASSERT_TRUE(text.ok());
  auto back = read_node_list(*text);
  ASSERT_FALSE(back.ok());
  EXPECT_EQ(back.error().message, "recursion limit exceeded");
}

// ---------------------------------------------------------------- table outputs

TEST(NodeModel, TableOutputs) {
  // New or replaced columns are reported under the table's node name passed to outputs, here T.
  const NodeName t("T");
  auto named = [](std::string_view name) { return std::pair{ColumnName(name), lit(1)}; };
  struct Case {
    Table table;
    const char* want;
  };
  // Repeated source references collapse to one. A WithColumns pair whose name is already present
  // drops the old column and appends T.x at the end. Select replaces the whole list and keeps
  // repeats. A row number named y adds T.y next to B.y rather than replacing it. Sort, Filter and
  // Limit leave the outputs alone, and an empty table gives "".
  const Case cases[] = {
      {Table{{ref("A", "x"), ref("B", "y"), ref("A", "x")}, {}}, "A.x B.y"},
      {Table{{ref("A", "x"), ref("B", "y")}, {table_op::WithColumns{{named("x")}}}}, "B.y T.x"},
      {Table{{ref("A", "x"), ref("B", "y")}, {table_op::Select{{named("z"), named("x")}}}}, "T.z T.x"},
      {Table{{ref("A", "x")}, {table_op::Select{{named("z"), named("z")}}}}, "T.z T.z"},
      {Table{{ref("B", "y")}, {table_op::WithRowNumber{ColumnName("y"), std::nullopt}}}, "B.y T.y"},
      {Table{{ref("A", "x")},
             {table_op::Sort{}, table_op::Filter{cond::True{}}, table_op::Limit{1, 2}}},
       "A.x"},
      // Pairs apply one by one: a later pair of the same name replaces the earlier one.
      {Table{{ref("A", "x")}, {table_op::WithColumns{{named("n"), named("n")}}}}, "A.x T.n"},
      {Table{{}, {}}, ""},
  };
  // The expected text is streamed into the failure message, so a failing case names itself.
  for (const Case& c : cases) EXPECT_EQ(refs_text(c.table.outputs(t)), c.want) << c.want;
}

}  // namespace
}  // namespace voram_client
