// What a table builder remembers between operations must never change a result: every build of a
// builder equals the build of a builder holding the same nodes and table and remembering nothing,
// and its output columns equal those computed from the table alone.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "dsl_test_util.hpp"
#include "node_fixtures.hpp"
#include "voram_client/dsl/builder.hpp"
#include "voram_client/dsl/expr.hpp"
#include "voram_client/dsl/table_ops.hpp"

namespace voram_client::dsl {
namespace {

using table_ops::TableBuilder;
using testing::golden;
using testing::int_lit;
using testing::ref;

// Source columns of a few names: one name has two readings (a conflict when both meet), and two
// names read one column of one view alike (they collapse into the first met).
Node source(int which) {
  struct S {
    const char* name;
    const char* view;
    const char* projection;
    const char* column;
  };
  // Seven kinds as name, view, projection and column: "a" has two readings, one from view sales
  // and one from view other, while "price" and "p2" both read column price of view sales through
  // projection p.
  static const S kinds[] = {
      {"k", "sales", "k", "k"},     {"a", "sales", "a", "a"},       {"a", "other", "a2", "a"},
      {"b", "sales", "b", "b"},     {"price", "sales", "p", "price"}, {"p2", "sales", "p", "price"},
      {"c", "other", "c", "c"},
  };
  // The modulus maps any non-negative draw onto the seven kinds; for example, 9 picks entry 2, the
  // reading of "a" from view other.
  const S& s = kinds[which % 7];
  // Every source is typed Float and named by its kind's name rather than its projection, so
  // "price" and "p2" are two names over one column.
  return into_node(sql_value::SqlValueNode{s.projection, DataViewName(s.view), DataType::Float, ColumnName(s.column)},
                   NodeName(s.name));
}

TableBuilder small(std::mt19937& rng) {
  Builder b;
  // A draw modulo 3 gives 0 to 2, so a builder always starts with one to three sources, and the
  // same kind may be drawn twice.
  const int count = 1 + static_cast<int>(rng() % 3);
  for (int i = 0; i < count; ++i) {
    Node node = source(static_cast<int>(rng() % 7));
    ColumnName column = ColumnName::from_node_name(node.name);
    // Each source's column is mapped onto itself and registered under its node name and column, so
    // a repeated kind registers the same key twice.
    b.column_mappings.push_back(dsl::ColMapping{column, column});
    b.source_node_entries.emplace_back(ValueNodeRef(node.name, column), std::move(node));
  }
  TableBuilder tb = std::move(b).to_table();
  // One build in four renames the table, and the name "a" collides with a source name on purpose.
  if (rng() % 4 == 0) tb.table_name = NodeName(rng() % 2 ? "t1" : "a");
  return tb;
}

// The only join key is column k on both sides; a new list is built for each call.
std::vector<std::pair<Expression, Expression>> keys() {
  std::vector<std::pair<Expression, Expression>> on;
  on.emplace_back(expr::col("k"), expr::col("k"));
  return on;
}

// One random operation of every kind a pipeline offers, joins, unions and forks taking in copies
// of the pipeline itself and of earlier states of it.
void step(TableBuilder& tb, std::vector<TableBuilder>& earlier, std::mt19937& rng) {
  // The second operand is a copy of the pipeline itself, a copy of an earlier snapshot, or a new
  // small builder; `earlier` is never empty because the test seeds it with the first state.
  auto other = [&]() -> TableBuilder {
    switch (rng() % 3) {
      case 0: return tb.clone();
      case 1: return earlier[rng() % earlier.size()].clone();
      default: return small(rng);
    }
  };
  // There are fourteen outcomes: cases 0 and 1 both join, so joins come up twice as often as any
  // other step.
  switch (rng() % 14) {
    case 0:
    case 1: tb.join_in_place(other(), rng() % 2 ? JoinMode::Left : JoinMode::Semi, keys(), std::nullopt); break;
    case 2: tb = TableBuilder::union_({std::move(tb), other()}); break;
    case 3: tb = TableBuilder::union_({other(), std::move(tb), other()}); break;
    case 4: {
      ForkBuilder<TableBuilder> fork = std::move(tb).fork();
      // Zero to three branches, each taken out of the fork and handed back, so the fork is only
      // used through its latest value.
      const std::size_t branches = rng() % 4;
      for (std::size_t i = 0; i < branches; ++i) {
        auto branch = std::move(fork).add_branch();
        if (rng() % 2) branch.table.join_in_place(other(), JoinMode::Inner, keys(), std::nullopt);
        fork = std::move(branch).finish_branch();
      }
      if (rng() % 2) fork = std::move(fork).join_branches(0, 1, JoinMode::Left, keys(), std::nullopt);
      // Folding the fork back is what turns it into one table builder again.
      tb = std::move(fork).union_into();
      break;
    }
    case 5: tb.group_by_in_place(GroupBy{{ValueNodeRef("k")}, {aggregation::Sum{ValueNodeRef("a")}}, cond::True{}}); break;
    case 6: tb.table_name = NodeName(rng() % 2 ? "t1" : "a"); break;
    case 7: tb.with_columns_in_place({{rng() % 2 ? "k" : "n", int_lit(1)}}); break;
    // The row number is appended straight to the table's operations rather than through a builder
    // method, so remembered state must notice direct edits.
    case 8: tb.table.table_operations.emplace_back(table_op::WithRowNumber{ColumnName("k"), std::nullopt}); break;
    // This swaps k and a, which checks that a rename applies as one simultaneous mapping.
    case 9: tb.rename_in_place({{"k", "a"}, {"a", "k"}}); break;
    case 10: tb.drop_in_place(rng() % 2 ? "a" : "k"); break;
    // Both selections target the output name k, a duplicate.
    case 11: tb.select_as_in_place({{expr::col("k"), "k"}, {expr::col("a"), "k"}}); break;
    // A node is pushed straight into the list and may repeat a name already there.
    case 12: tb.nodes.push_back(source(static_cast<int>(rng() % 7))); break;
    default:
      // One time in three the pipeline is detached under "d" before the always-true filter.
      if (rng() % 3 == 0) tb = std::move(tb).detach(NodeName("d"));
      tb.filter_in_place(cond::True{});
  }
}

void expect_as_if_fresh(const TableBuilder& tb, int round) {
  // The outputs must match those computed from the table and its name alone.
  EXPECT_EQ(tb.outputs(), tb.table.outputs(tb.table_name)) << "round " << round;
  // This builder holds the same nodes, table and name but none of the remembered state.
  TableBuilder fresh(std::vector<Node>(tb.nodes.begin(), tb.nodes.end()), tb.table, tb.table_name);
  // Both builders are cloned before building so that they stay usable for the checked builds
  // below.
  std::vector<Node> remembered = tb.clone().build();
  std::vector<Node> afresh = fresh.clone().build();
  // The names first, for a readable difference; then the whole texts.
  auto names = [](const std::vector<Node>& nodes) {
    std::string out;
    // Each line holds a node's kind, taken from its variant index, and its name.
    for (const Node& n : nodes) out.append(kNodeSpecNames[n.spec.index()]).append(" ").append(n.name.view()).append("\n");
    return testing::normalise_ids(out);
  };
  EXPECT_EQ(names(remembered), names(afresh)) << "round " << round;
  EXPECT_EQ(golden(remembered), golden(afresh)) << "round " << round;
  auto a = tb.clone().build_checked();
  auto b = std::move(fresh).build_checked();
  // The checked builds must agree on success, and when they fail, on the error.
  ASSERT_EQ(a.ok(), b.ok()) << "round " << round;
  if (!a.ok()) {
    EXPECT_EQ(a.error(), b.error()) << "round " << round;
  }
}

TEST(TableState, BuildsAndOutputsAreThoseOfABuilderRememberingNothing) {
  // There are sixty seeds of up to thirty rounds each, and each seed replays the same steps.
  for (std::uint32_t seed = 1; seed <= 60; ++seed) {
    std::mt19937 rng(seed);
    TableBuilder tb = small(rng);
    std::vector<TableBuilder> earlier{tb.clone()};
    for (int round = 0; round < 30; ++round) {
      step(tb, earlier, rng);
      // Self-joins and self-unions can double the node count each round, so growth stops past 400
      // nodes.
      if (tb.nodes.size() > 400) break;
      expect_as_if_fresh(tb, round);
      // The first failing round ends the whole test and reports the seed so the run can be
      // replayed.
      if (::testing::Test::HasFailure()) {
        ADD_FAILURE() << "seed " << seed;
        return;
      }
      if (rng() % 3 == 0) earlier.push_back(tb.clone());
    }
  }
}

// A table put in place of the open one, or steps appended after its storage moved, are seen.
TEST(TableState, OutputsFollowTheTableWhateverChangedIt) {
  TableBuilder tb({}, Table{{ref("p", "x"), ref("q", "x"), ref("p", "x")}, {}}, NodeName("T"));
  // The three value nodes give two outputs because the repeated p.x counts once.
  EXPECT_EQ(tb.outputs(), (std::vector<ValueNodeRef>{ref("p", "x"), ref("q", "x")}));
  for (int i = 0; i < 100; ++i) tb.table.table_operations.emplace_back(table_op::Filter{cond::True{}});
  tb.with_columns_in_place({{"x", int_lit(1)}});
  // Once the table has steps, its outputs are read under the table's own name, so p.x and q.x
  // collapse into T.x, even after a hundred directly appended filters.
  EXPECT_EQ(tb.outputs(), (std::vector<ValueNodeRef>{ref("T", "x")}));
  tb.table_name = NodeName("U");
  EXPECT_EQ(tb.outputs(), (std::vector<ValueNodeRef>{ref("U", "x")}));
  // Both a replacement and a plain assignment of a step-free table make the outputs its value
  // nodes again.
  tb.replace_table(Table{{ref("r", "y")}, {}});
  EXPECT_EQ(tb.outputs(), (std::vector<ValueNodeRef>{ref("r", "y")}));
  tb.table = Table{{ref("s", "z")}, {}};
  EXPECT_EQ(tb.outputs(), (std::vector<ValueNodeRef>{ref("s", "z")}));
}

// Alike nodes are compared by their whole text, however deep their expressions.
TEST(TableState, DeepAlikeNodesOfOneNameMerge) {
  // The expression is 100,000 additions deep.
  constexpr int kDepth = 100'000;
  Expression deep = expr::col("x");
  for (int i = 0; i < kDepth; ++i) deep = voram_client::expr::BinaryExpression{BinaryOperator::Add, std::move(deep), int_lit(1)};
  Table table{{ref("p", "x")}, {}};
  table_op::WithColumns with;
  with.columns.emplace_back(ColumnName("y"), std::move(deep));
  table.table_operations.emplace_back(std::move(with));
  std::vector<Node> nodes;
  nodes.push_back(Node{NodeName("deep"), NodeSpec(table)});
  nodes.push_back(Node{NodeName("deep"), NodeSpec(table)});
  // The two nodes named "deep" have identical specs and count once, so the build holds that node
  // and the table T: two nodes.
  auto built = TableBuilder(std::move(nodes), Table{}, NodeName("T")).build_checked();
  ASSERT_TRUE(built.ok());
  EXPECT_EQ(built->size(), 2u);
}

}  // namespace
}  // namespace voram_client::dsl

namespace voram_client::dsl {
namespace {

std::vector<std::string> names_of(const table_ops::NodeList& list) {
  std::vector<std::string> out;
  for (const Node& node : list) out.push_back(node.name.to_string());
  return out;
}

table_ops::NodeList list_of(std::initializer_list<const char*> names) {
  table_ops::NodeList list;
  // Only the names are checked, so every entry carries an empty Fork spec.
  for (const char* name : names) list.push_back(Node{NodeName(name), NodeSpec(Fork{}), std::nullopt});
  return list;
}

TEST(TableState, NodeListsJoinAtEitherEnd) {
  const table_ops::NodeList none;
  EXPECT_TRUE(names_of(none).empty());
  table_ops::NodeList list = list_of({"c", "d"});
  list.prepend(list_of({"a", "b"}));
  list.append(list_of({"e"}));
  // Appending an empty list leaves the list unchanged.
  list.append(table_ops::NodeList());
  // The copy is taken before truncating, and it keeps all five names afterwards.
  const table_ops::NodeList copy = list;
  list.truncate(2);
  EXPECT_EQ(names_of(list), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(names_of(copy), (std::vector<std::string>{"a", "b", "c", "d", "e"}));
  table_ops::NodeList moved = std::move(list);
  EXPECT_EQ(std::move(moved).take().size(), 2u);
  // After `take`, the moved-to list is expected to be empty.
  EXPECT_TRUE(moved.empty());
}

}  // namespace
}  // namespace voram_client::dsl
