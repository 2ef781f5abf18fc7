// Level operations of a breakdown applied with the level column map: which levels they act on,
// in which order, how their references are rewritten and what a limit keeps.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "breakdown_test_util.hpp"
#include "node_fixtures.hpp"
#include "voram_client/dsl/expr.hpp"
#include "voram_client/node_group_builders/breakdown.hpp"

namespace voram_client {
namespace {

using dsl::table_ops::TableBuilder;
using testing::int_lit;
using testing::ref;

using testing::compact_json;
// Unlike the columns test, generated ids are normalised before comparing, into the @G<n> forms
// that the expected texts use.
constexpr auto json_of = [](const auto& value) { return testing::normalise_ids(compact_json(value)); };

// The input has four columns on node "t" and no operations yet, so every step in a result comes
// from the breakdown.
TableBuilder input() {
  return TableBuilder{{}, Table{{ref("t", "region"), ref("t", "country"), ref("t", "city"), ref("t", "amount")}, {}}, NodeName("t")};
}

// Three attributes give levels 0 to 3, and every level carries an "amount" sum column.
Breakdown three_levels(std::vector<LevelOperationPair> operations) {
  Breakdown b;
  b.attributes = {ref("t", "region"), ref("t", "country"), ref("t", "city")};
  b.value_nodes = {aggregation::Sum{ref("t", "amount")}};
  b.level_operations = std::move(operations);
  return b;
}

// The steps in short: W<k> the columns of level k, W other columns, S sort, F filter, R row
// number, P projection.
std::string steps(const Table& table) {
  std::string out;
  for (const TableOperation& op : table.table_operations) {
    if (!out.empty()) out.push_back(' ');
    // A WithColumns step is written as W followed by the character after "LEVEL_" in its first
    // column, so a level's column block shows as W<k>. A limit's helper columns start with
    // BRK_LIMIT_ and show as a bare W.
    if (const auto* with = std::get_if<table_op::WithColumns>(&op)) {
      const std::string_view first = with->columns.empty() ? "" : with->columns.front().first.view();
      out.push_back('W');
      if (first.starts_with("LEVEL_")) out.push_back(first[6]);
    } else {
      // Any other step takes the letter at its alternative's index in TableOperation, so this
      // string follows that variant's order; its W is never reached because WithColumns is handled
      // above.
      out += "SFLPWR"[op.index()];
    }
  }
  return out;
}

// The map is built from the same breakdown and applied to the standard input.
TableBuilder partitioned(const Breakdown& b) { return b.breakdown_with_partitioning(input(), b.build_column_level_expressions()); }

// The condition is always true, so a filter step only shows where operations are placed.
const Condition kAny = cond::True{};

// A level range has an exclusive end and is clipped to the levels in the map. So {1,3} hits levels
// 2 and 1, {3,10} only level 3, {0,1} only level 0, and an empty or reversed range hits none.
// Levels are added deepest first, each followed at once by its own operations, and no range means
// every level.
TEST(LevelOperations, RangesSelectLevelsDeepestFirst) {
  struct Case {
    std::optional<LevelRange> range;
    std::string steps;
  };
  const Case cases[] = {
      {std::nullopt, "W3 F W2 F W1 F W0 F"},
      {LevelRange{1, 3}, "W3 W2 F W1 F W0"},
      {LevelRange{2, 2}, "W3 W2 W1 W0"},
      {LevelRange{3, 1}, "W3 W2 W1 W0"},
      {LevelRange{3, 10}, "W3 F W2 W1 W0"},
      {LevelRange{0, 1}, "W3 W2 W1 W0 F"},
  };
  for (const Case& c : cases) {
    const Breakdown b = three_levels({{c.range, level_op::Filter{kAny}}});
    EXPECT_EQ(steps(partitioned(b).table), c.steps) << (c.range ? std::to_string(c.range->start) + ".." + std::to_string(c.range->end) : "all");
  }

  // Several operations on one level keep their list order; a limit brings its five steps.
  const Breakdown b = three_levels({{LevelRange{1, 2}, level_op::Sort{}},
                                    {LevelRange{1, 2}, level_op::Limit{std::nullopt, 3}},
                                    {LevelRange{1, 2}, level_op::Filter{kAny}}});
  // The limit's five steps are R for the row number, two helper W blocks, F for the rank bounds
  // and P for the projection that drops the helpers.
  EXPECT_EQ(steps(partitioned(b).table), "W3 W2 W1 S R W W F P F W0");
}

// One attribute gives levels 0 and 1, so the result is exactly two column blocks, with level 1
// first.
TEST(LevelOperations, EachLevelAddsItsColumnsInBaseNameOrder) {
  testing::SeededWords words;
  Breakdown b;
  b.attributes = {ref("t", "region")};
  b.value_nodes = {aggregation::Sum{ref("t", "amount")}};
  TableBuilder out = b.breakdown_with_partitioning(input(), b.build_column_level_expressions());
  ASSERT_EQ(out.table.table_operations.size(), 2u);
  std::vector<std::string> names;
  // Reads level 1's block, the first step, with ids normalised.
  for (const auto& [name, expression] : std::get<table_op::WithColumns>(out.table.table_operations[0]).columns) {
    names.push_back(testing::normalise_ids(name.view()));
  }
  EXPECT_EQ(names, (std::vector<std::string>{"LEVEL_1_LEVEL_NAME_@G1", "LEVEL_1_LEVEL_VALUE_@G1", "LEVEL_1_NODE_ID_@G1",
                                             "LEVEL_1_NODE_NAME_@G1", "LEVEL_1_PARENT_NODE_ID_@G1", "LEVEL_1_amount_@G1"}));
  // The input's table name and nodes pass through unchanged.
  EXPECT_EQ(out.table_name.view(), "t");
  EXPECT_TRUE(out.nodes.empty());
}

// The sort keys and the filter name base names, and each is rewritten to the matching level column
// whatever node the reference carries.
TEST(LevelOperations, ReferencesToBaseNamesReadTheLevelColumns) {
  testing::SeededWords words;
  Breakdown b;
  b.attributes = {ref("t", "region")};
  b.value_nodes = {aggregation::Sum{ref("t", "amount")}};
  b.level_operations.emplace_back(
      LevelRange{1, 2}, level_op::Sort{{table::SortBy{dsl::expr::col("amount"), true, false},
                                        table::SortBy{testing::col("elsewhere", "amount"), false, true},
                                        table::SortBy{dsl::expr::col("region"), false, false}}});
  b.level_operations.emplace_back(LevelRange{1, 2},
                                  level_op::Filter{cond::StartsWith{dsl::expr::col("NODE_NAME"), "E", false}});
  // Level 1's Sort and Filter follow W1 in list order, and W0 comes last.
  const TableBuilder out = partitioned(b);
  ASSERT_EQ(steps(out.table), "W1 S F W0");
  // The node part plays no role; a column that is no base name (an attribute) keeps reading the
  // input row.
  EXPECT_EQ(json_of(out.table.table_operations[1]),
            R"({"Sort":[{"by":{"Value":{"Node":"LEVEL_1_amount_@G1"}},"descending":true,"nulls_last":false},)"
            R"({"by":{"Value":{"Node":"LEVEL_1_amount_@G1"}},"descending":false,"nulls_last":true},)"
            R"({"by":{"Value":{"Node":"region"}},"descending":false,"nulls_last":false}]})");
  EXPECT_EQ(json_of(out.table.table_operations[2]),
            R"({"Filter":{"StartsWith":[{"Value":{"Node":"LEVEL_1_NODE_NAME_@G1"}},"E",false]}})");
  // The record keeps its own references.
  EXPECT_EQ(json_of(b.level_operations[0].second), R"({"Sort":[{"by":{"Value":{"Node":"amount"}},"descending":true,"nulls_last":false},)"
                                                   R"({"by":{"Value":{"Node":["elsewhere","amount"]}},"descending":false,"nulls_last":true},)"
                                                   R"({"by":{"Value":{"Node":"region"}},"descending":false,"nulls_last":false}]})");
}

// Offset 1 and limit 2 on level 1. Row numbers mark input order, the minimum per NODE_ID gives
// each node its first row, and a dense rank of that within PARENT_NODE_ID numbers siblings 1, 2, 3
// by first appearance. Ranks 2 and 3 pass (1 < rank < 4), which skips one sibling and keeps two.
// The projection then keeps the four input columns and level 1's five columns and drops the three
// helpers.
TEST(LevelOperations, LimitRanksNodesAmongTheirSiblings) {
  testing::SeededWords words;
  Breakdown b;
  b.attributes = {ref("t", "region")};
  b.level_operations.emplace_back(LevelRange{1, 2}, level_op::Limit{1, 2});
  const TableBuilder out = partitioned(b);
  ASSERT_EQ(steps(out.table), "W1 R W W F P W0");
  std::string limit;
  // Steps 1 to 5 are the limit's, right after W1 at step 0.
  for (std::size_t i = 1; i <= 5; ++i) limit += compact_json(out.table.table_operations[i]) + "\n";
  EXPECT_EQ(testing::normalise_ids(limit),
            R"({"WithRowNumber":["BRK_LIMIT_row_number@G1",null]})"
            "\n"
            R"({"WithColumns":[["BRK_LIMIT_min_row_number@G2",{"Over":{"input":{"AggExpression":{"Min":{"input":{"Value":{"Node":"BRK_LIMIT_row_number@G1"}},"propagate_nans":false}}},)"
            R"("partition_by":[{"Value":{"Node":"LEVEL_1_NODE_ID_@G3"}}],"order_by":null,"options":"GroupsToRows"}}]]})"
            "\n"
            R"({"WithColumns":[["BRK_LIMIT_group_rank@G4",{"Over":{"input":{"MathFn":{"Rank":{"input":{"Value":{"Node":"BRK_LIMIT_min_row_number@G2"}},"rank_options":{"method":"Dense","descending":false},"seed":null}}},)"
            R"("partition_by":[{"Value":{"Node":"LEVEL_1_PARENT_NODE_ID_@G3"}}],"order_by":null,"options":"GroupsToRows"}}]]})"
            "\n"
            R"({"Filter":{"And":[{"Greater":[{"Value":{"Node":"BRK_LIMIT_group_rank@G4"}},{"Value":{"Int":1}}]},{"Less":[{"Value":{"Node":"BRK_LIMIT_group_rank@G4"}},{"Value":{"Int":4}}]}]}})"
            "\n"
            R"({"Select":[["region",{"Value":{"Node":"region"}}],["country",{"Value":{"Node":"country"}}],["city",{"Value":{"Node":"city"}}],["amount",{"Value":{"Node":"amount"}}],)"
            R"(["LEVEL_1_LEVEL_NAME_@G3",{"Value":{"Node":"LEVEL_1_LEVEL_NAME_@G3"}}],["LEVEL_1_LEVEL_VALUE_@G3",{"Value":{"Node":"LEVEL_1_LEVEL_VALUE_@G3"}}],)"
            R"(["LEVEL_1_NODE_ID_@G3",{"Value":{"Node":"LEVEL_1_NODE_ID_@G3"}}],["LEVEL_1_NODE_NAME_@G3",{"Value":{"Node":"LEVEL_1_NODE_NAME_@G3"}}],)"
            R"(["LEVEL_1_PARENT_NODE_ID_@G3",{"Value":{"Node":"LEVEL_1_PARENT_NODE_ID_@G3"}}]]})"
            "\n");
}

// The lower bound is the offset, or 0 when it is absent. The upper bound is offset + limit + 1,
// where a missing limit counts as the largest 32-bit value: 2 + 4294967295 + 1 = 4294967298. With
// limit 0 the bounds 0 and 1 admit no rank. kMax - 10 + 9 + 1 lands exactly on kMax, and any
// larger sum is held at kMax.
TEST(LevelOperations, LimitWindowBounds) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  struct Case {
    std::optional<std::int64_t> offset;
    std::optional<std::uint32_t> limit;
    std::int64_t above, below;  // the ranks kept: above < rank < below
  };
  const Case cases[] = {
      {2, std::nullopt, 2, 4294967298},
      {std::nullopt, 3, 0, 4},
      {0, 0, 0, 1},
      {-2, 5, -2, 4},
      {kMax - 10, 9, kMax - 10, kMax},
      // Past the largest value the upper bound stays there instead of wrapping round.
      {kMax - 10, 10, kMax - 10, kMax},
      {kMax, std::numeric_limits<std::uint32_t>::max(), kMax, kMax},
  };
  for (const Case& c : cases) {
    // Range {0,1} puts the limit on level 0, after all four column blocks, so the filter is step
    // 7.
    const TableBuilder out = partitioned(three_levels({{LevelRange{0, 1}, level_op::Limit{c.offset, c.limit}}}));
    ASSERT_EQ(steps(out.table), "W3 W2 W1 W0 R W W F P");
    const auto& filter = std::get<table_op::Filter>(out.table.table_operations[7]);
    const auto& both = std::get<cond::And>(filter.condition).conditions;
    ASSERT_EQ(both.size(), 2u);
    // The bounds are read from the right-hand sides of the Greater and Less conditions.
    EXPECT_EQ(json_of(std::get<cond::Greater>(both[0]).right), json_of(int_lit(c.above)));
    EXPECT_EQ(json_of(std::get<cond::Less>(both[1]).right), json_of(int_lit(c.below)));
  }

  // Neither member: no step at all.
  EXPECT_EQ(steps(partitioned(three_levels({{std::nullopt, level_op::Limit{}}})).table), "W3 W2 W1 W0");
}

// Each limit adds its own five steps and its projection drops its helpers, so the outputs match
// the plain run. Both runs share one map, so their level column names agree.
TEST(LevelOperations, TwoLimitsOnOneLevelLeaveTheOutputsAsBefore) {
  const LevelColumnMap map = three_levels({}).build_column_level_expressions();
  const TableBuilder without = three_levels({}).breakdown_with_partitioning(input(), map);
  const TableBuilder with = three_levels({{LevelRange{2, 3}, level_op::Limit{std::nullopt, 3}},
                                          {LevelRange{2, 3}, level_op::Limit{1, std::nullopt}}})
                                .breakdown_with_partitioning(input(), map);
  EXPECT_EQ(steps(with.table), "W3 W2 R W W F P R W W F P W1 W0");
  EXPECT_EQ(with.outputs(), without.outputs());
}

// An empty map has no levels, so even an operation without a range adds nothing, and the input's
// value nodes come back as they were.
TEST(LevelOperations, AnEmptyMapLeavesTheInputAlone) {
  const Breakdown b = three_levels({{std::nullopt, level_op::Filter{kAny}}});
  const TableBuilder out = b.breakdown_with_partitioning(input(), {});
  EXPECT_TRUE(out.table.table_operations.empty());
  EXPECT_EQ(out.table.value_nodes, input().table.value_nodes);
}

}  // namespace
}  // namespace voram_client
