// Forks and subsets: branches by index and by condition, unions back and joins of two branches.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "dsl_test_util.hpp"
#include "node_fixtures.hpp"
#include "voram_client/dsl/expr.hpp"
#include "voram_client/dsl/fork.hpp"

namespace voram_client::dsl {
namespace {

using table_ops::TableBuilder;
using testing::golden;
using testing::int_lit;
using testing::ref;

// The table T over one SQL source column, projecting it.
TableBuilder source_pipeline() {
  // The builder's nodes hold the SQL value node named amount, its table reads that node, and the
  // builder itself is named T. A golden dump lists these nodes after the branch tables and the
  // union.
  TableBuilder tb{{into_node(sql_value::SqlValueNode{"SUM(amount)", DataViewName("sales"), DataType::Float, ColumnName("amount")},
                             NodeName("amount"))},
                  Table{{ValueNodeRef("amount")}, {}},
                  NodeName("T")};
  // Selecting in place adds a Select, which the golden text shows as amount read from the amount
  // node.
  tb.select_in_place({"amount"});
  return tb;
}

// The column is named bare, so in golden text it reads {"Value":{"Node":"amount"}}.
Condition over_ten() { return cond::Greater{expr::col("amount"), int_lit(10)}; }

// A fork whose finished branches are the pipelines named by `names`, each a table of its own.
ForkBuilder<TableBuilder> fork_with_branches(std::vector<std::string> names) {
  // fork() gives the fork a generated name. Branches are pushed straight into branches rather than
  // through add_branch, so each has no nodes and no generated suffix, and its table only reads the
  // fork's amount column.
  ForkBuilder<TableBuilder> fork = source_pipeline().fork();
  for (const std::string& name : names) {
    fork.branches.push_back(TableBuilder{{}, Table{{ref(fork.fork_name.view(), "amount")}, {}}, NodeName(name)});
  }
  return fork;
}

std::vector<std::string> branch_names(const ForkBuilder<TableBuilder>& fork) {
  std::vector<std::string> out;
  // Names pass through normalise_ids, so generated parts compare as placeholders such as @G1 in
  // the expected lists.
  for (const TableBuilder& b : fork.branches) out.push_back(testing::normalise_ids(b.table_name.view()));
  return out;
}

TEST(ForkBranches, ReadTheForkColumnsUnderTheirNames) {
  TableBuilder source{{}, Table{{ref("t", "a"), ref("t", "b")}, {}}, NodeName("t")};
  ForkBuilder<TableBuilder> fork = std::move(source).fork();
  const std::string fork_name = fork.fork_name.to_string();

  // add_branch names the branch after the fork, then table_branch_ and the branch index, then @
  // and seven alphanumeric characters. The branch starts with no nodes, reads every fork column
  // and selects each one under its own name.
  dsl::ForkBranchBuilder<TableBuilder> first = std::move(fork).add_branch();
  EXPECT_TRUE(std::regex_match(first.table.table_name.to_string(),
                               std::regex(fork_name + "table_branch_0_@[A-Za-z0-9]{7}")));
  EXPECT_TRUE(first.table.nodes.empty());
  EXPECT_EQ(first.table.table.value_nodes, (std::vector<ValueNodeRef>{ref(fork_name, "a"), ref(fork_name, "b")}));
  ASSERT_EQ(first.table.table.table_operations.size(), 1u);
  const auto& select = std::get<table_op::Select>(first.table.table.table_operations[0]);
  ASSERT_EQ(select.columns.size(), 2u);
  EXPECT_EQ(select.columns[0].first.view(), "a");
  EXPECT_EQ(select.columns[1].first.view(), "b");

  // finish_branch hands the fork back with the branch appended, so the next add_branch gets index
  // 1.
  fork = std::move(first).finish_branch();
  ASSERT_EQ(fork.branches.size(), 1u);
  dsl::ForkBranchBuilder<TableBuilder> second = std::move(fork).add_branch();
  EXPECT_TRUE(std::regex_match(second.table.table_name.to_string(),
                               std::regex(fork_name + "table_branch_1_@[A-Za-z0-9]{7}")));
}

TEST(ForkUnion, WithoutBranchesReturnsTheSource) {
  // With no branches, union_into returns the source pipeline unchanged, so its build matches one
  // made without a fork.
  const std::string before = golden(source_pipeline().build());
  TableBuilder back = source_pipeline().fork().union_into();
  EXPECT_EQ(back.table_name.view(), "T");
  EXPECT_EQ(golden(std::move(back).build()), before);
}

TEST(ForkUnion, WithOneBranchKeepsItsTableOpen) {
  ForkBuilder<TableBuilder> fork = fork_with_branches({"only"});
  // A single branch becomes the result itself, with no union. It carries the source's SQL node,
  // the table T and the fork, in that order.
  TableBuilder back = std::move(fork).union_into();
  EXPECT_EQ(back.table_name.view(), "only");
  std::vector<std::string> kinds;
  // kNodeSpecNames is indexed by the spec's variant alternative and gives the kind name printed
  // here.
  for (const Node& n : back.nodes) kinds.push_back(std::string(kNodeSpecNames[n.spec.index()]) + " " + testing::normalise_ids(n.name.view()));
  EXPECT_EQ(kinds, (std::vector<std::string>{"SqlValueNode amount", "Table T", "Fork fork_@G1"}));
}

TEST(ForkUnion, TwoBranchesUnionedBack) {
  dsl::ForkBranchBuilder<TableBuilder> branch = source_pipeline().fork().add_branch();
  branch.table.filter_in_place(over_ten());
  // Finishing the first branch and adding the second reuses the same variable, and the branch
  // index moves from 0 to 1.
  branch = std::move(branch).finish_branch().add_branch();
  branch.table.with_columns_in_place({{"flag", PredicateValue(literal::Bool{true})}});
  // Both branches are unioned into union_@G4, and a final table reads the union's columns,
  // including flag from the second branch.
  TableBuilder back = std::move(branch).finish_branch().union_into();
  EXPECT_EQ(
      golden(std::move(back).build()),
      R"j([{"name":"fork_@G1table_branch_0_@G2","spec":{"type":"Table","value_nodes":[["fork_@G1","amount"]],"table_operations":[)j"
      R"j({"Select":[["amount",{"Value":{"Node":"amount"}}]]},{"Filter":{"Greater":[{"Value":{"Node":"amount"}},{"Value":{"Int":10}}]}}]}},)j"
      R"j({"name":"fork_@G1table_branch_1_@G3","spec":{"type":"Table","value_nodes":[["fork_@G1","amount"]],"table_operations":[)j"
      R"j({"Select":[["amount",{"Value":{"Node":"amount"}}]]},{"WithColumns":[["flag",{"Value":{"Bool":true}}]]}]}},)j"
      R"j({"name":"union_@G4","spec":{"type":"Union","inputs":["fork_@G1table_branch_0_@G2","fork_@G1table_branch_1_@G3"],"columns":null}},)j"
      R"j({"name":"amount","spec":{"type":"SqlValueNode","sql_projection":"SUM(amount)","data_view_name":"sales","data_type":"Float","column_name":"amount"}},)j"
      R"j({"name":"T","spec":{"type":"Table","value_nodes":["amount"],"table_operations":[{"Select":[["amount",{"Value":{"Node":"amount"}}]]}]}},)j"
      R"j({"name":"fork_@G1","spec":{"type":"Fork","value_nodes":[["T","amount"]]}},)j"
      R"j({"name":"table_@G5","spec":{"type":"Table","value_nodes":[["union_@G4","amount"],["union_@G4","amount"],["union_@G4","flag"]],"table_operations":[]}}])j");
}

TEST(JoinBranches, RefusedIndicesLeaveTheBranchesAsTheyAre) {
  // Equal indices, indices past the last branch, and the all-ones index at the top of the unsigned
  // range are all refused.
  const std::pair<std::uint64_t, std::uint64_t> refused[] = {{1, 1}, {0, 2}, {2, 0}, {5, 1}, {~0ull, 0}};
  for (auto [left, right] : refused) {
    ForkBuilder<TableBuilder> fork = fork_with_branches({"p", "q"});
    EXPECT_FALSE(fork.can_join_branches(left, right)) << left << " " << right;
    // join_branches is still called on refused indices, and it returns the fork with its branches
    // as they were.
    fork = std::move(fork).join_branches(left, right, JoinMode::Inner, {}, std::nullopt);
    EXPECT_EQ(branch_names(fork), (std::vector<std::string>{"p", "q"})) << left << " " << right;
  }
}

TEST(JoinBranches, LeftIndexIsTheLeftSideAndTheResultTakesTheLowerPlace) {
  struct Case {
    std::uint64_t left, right;
    std::vector<std::string> names;
  };
  // Joining 2 with 0 names the join after the left branch r, then the right branch p, and puts it
  // in place 0; q then moves to index 1. Joining 1 with 2 keeps p in place 0.
  const Case cases[] = {
      {2, 0, {"join_r_p@G1_table@G2", "q"}},
      {0, 2, {"join_p_r@G1_table@G2", "q"}},
      {1, 2, {"p", "join_q_r@G1_table@G2"}},
  };
  for (const Case& c : cases) {
    ForkBuilder<TableBuilder> fork = fork_with_branches({"p", "q", "r"});
    ASSERT_TRUE(fork.can_join_branches(c.left, c.right));
    // The Left mode and the _x suffix do not show in the branch names.
    fork = std::move(fork).join_branches(c.left, c.right, JoinMode::Left, {}, "_x");
    EXPECT_EQ(branch_names(fork), c.names) << c.left << " " << c.right;
  }

  ForkBuilder<TableBuilder> two = fork_with_branches({"p", "q"});
  // With two branches, joining 1 and 0 leaves one branch whose last node is the Join, with q as
  // its left input and p as its right.
  two = std::move(two).join_branches(1, 0, JoinMode::Inner, {}, std::nullopt);
  ASSERT_EQ(two.branches.size(), 1u);
  const Join& join = std::get<Join>(two.branches[0].nodes.back().spec);
  EXPECT_EQ(join.left.view(), "q");
  EXPECT_EQ(join.right.view(), "p");
}

TEST(Subset, BranchFiltersByItsConditionAndHasNoGeneratedName) {
  TableBuilder source = source_pipeline();
  Fork spec{source.outputs()};
  SubsetBuilder<TableBuilder> subset{{}, std::move(source), std::move(spec), {}, NodeName("S")};
  // Two filler branches come first, so the new branch gets index 2. Its table name is the subset
  // name S followed by partition_branch_2, with no generated suffix.
  subset.branches.resize(2, TableBuilder{{}, Table{}, NodeName("x")});
  // add_branch records the condition in the parent. It gives the branch a Select of the fork
  // columns, followed by a Filter on that condition.
  SubsetBranchBuilder<TableBuilder> third_branch = std::move(subset).add_branch(over_ten());
  EXPECT_EQ(third_branch.table.table_name.view(), "Spartition_branch_2");
  EXPECT_EQ(third_branch.index, 2u);
  EXPECT_EQ(third_branch.parent.conditions.size(), 1u);
  EXPECT_EQ(third_branch.table.table.value_nodes, (std::vector<ValueNodeRef>{ref("S", "amount")}));
  ASSERT_EQ(third_branch.table.table.table_operations.size(), 2u);
  EXPECT_TRUE(std::holds_alternative<table_op::Select>(third_branch.table.table.table_operations[0]));
  EXPECT_TRUE(std::holds_alternative<table_op::Filter>(third_branch.table.table.table_operations[1]));
  // finish_branch appends the branch after the two existing ones.
  SubsetBuilder<TableBuilder> back = std::move(third_branch).finish_branch();
  EXPECT_EQ(back.branches.size(), 3u);
}

// A partition into the rows over ten and the remaining rows (the condition a partition context
// forms from the recorded ones), brought back together.
TEST(Subset, WithARemainderUnionedBack) {
  TableBuilder source = source_pipeline();
  Fork spec{source.outputs()};
  // The generated subset name shows as partition_@G1 in the golden text, and both branch names are
  // built on it.
  SubsetBuilder<TableBuilder> subset{{}, std::move(source), std::move(spec), {}, NodeName(gen_rand_id("partition_"))};
  subset = std::move(subset).add_branch(over_ten()).finish_branch();
  std::vector<Condition> not_earlier;
  // The second branch filters on And over the negation of each condition recorded so far; the
  // golden text shows it as And of Not Greater.
  for (const Condition& c : subset.conditions) not_earlier.push_back(cond::Not{c});
  subset = std::move(subset).add_branch(cond::And{std::move(not_earlier)}).finish_branch();
  ASSERT_EQ(subset.conditions.size(), 2u);
  // union_with_fork takes the branches, source, fork spec and name by move. It emits the branch
  // tables, then the union over them, then the source's nodes and the fork, then a table reading
  // the union.
  TableBuilder back = union_with_fork(std::move(subset.branches), std::move(subset.source), std::move(subset.fork_spec),
                                      std::move(subset.subset_name));
  EXPECT_EQ(
      golden(std::move(back).build()),
      R"j([{"name":"partition_@G1partition_branch_0","spec":{"type":"Table","value_nodes":[["partition_@G1","amount"]],"table_operations":[)j"
      R"j({"Select":[["amount",{"Value":{"Node":"amount"}}]]},{"Filter":{"Greater":[{"Value":{"Node":"amount"}},{"Value":{"Int":10}}]}}]}},)j"
      R"j({"name":"partition_@G1partition_branch_1","spec":{"type":"Table","value_nodes":[["partition_@G1","amount"]],"table_operations":[)j"
      R"j({"Select":[["amount",{"Value":{"Node":"amount"}}]]},{"Filter":{"And":[{"Not":{"Greater":[{"Value":{"Node":"amount"}},{"Value":{"Int":10}}]}}]}}]}},)j"
      R"j({"name":"union_@G2","spec":{"type":"Union","inputs":["partition_@G1partition_branch_0","partition_@G1partition_branch_1"],"columns":null}},)j"
      R"j({"name":"amount","spec":{"type":"SqlValueNode","sql_projection":"SUM(amount)","data_view_name":"sales","data_type":"Float","column_name":"amount"}},)j"
      R"j({"name":"T","spec":{"type":"Table","value_nodes":["amount"],"table_operations":[{"Select":[["amount",{"Value":{"Node":"amount"}}]]}]}},)j"
      R"j({"name":"partition_@G1","spec":{"type":"Fork","value_nodes":[["T","amount"]]}},)j"
      R"j({"name":"table_@G3","spec":{"type":"Table","value_nodes":[["union_@G2","amount"],["union_@G2","amount"]],"table_operations":[]}}])j");
}

}  // namespace
}  // namespace voram_client::dsl
