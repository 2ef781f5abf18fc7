// The level columns of a breakdown and the level column map.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "breakdown_test_util.hpp"
#include "node_fixtures.hpp"
#include "voram_client/node_group_builders/breakdown.hpp"

namespace voram_client {
namespace {

using testing::ref;

using testing::compact_json;
// Writes a plan value as compact JSON exactly as built, so generated ids stay raw and the
// level-map test can match their "@" and seven-character form with a regular expression.
constexpr auto json_of = [](const auto& value) { return compact_json(value); };

// Collects a level's base names in the level's own iteration order; the lists compared with it are
// in byte order, where the upper-case names sort before "amount".
std::vector<std::string> base_names(const LevelColumns& level) {
  std::vector<std::string> out;
  for (const auto& [base, column] : level) out.push_back(base.to_string());
  return out;
}

// For level k the four expressions are built from the first k attributes, and only the node id and
// the parent use the separator. At level 0 the span is empty: the id is the "root" literal alone,
// the parent is a single null string, the level name is "totals" and the node name is the root
// literal itself. At level 2 the id joins root, region and country, the parent drops the last of
// them, the level name is the last attribute's column name, and the node name joins the coalesced
// last attribute with an empty string.
TEST(LevelExpressions, NodeIdsNamesAndParentsPerLevel) {
  const std::vector<ValueNodeRef> attributes{ref("geo", "region"), ref("country", "country")};
  const std::span<const ValueNodeRef> all(attributes);
  struct Case {
    std::size_t level;
    std::string separator;
    std::string node_id, parent, level_name, node_name;
  };
  // Each attribute is read by its column name alone, through Coalesce with the string "NULL", so
  // an absent value still gives a segment.
  const std::string region = R"({"Coalesce":[{"Value":{"Node":"region"}},{"Value":{"String":"NULL"}}]})";
  const std::string country = R"({"Coalesce":[{"Value":{"Node":"country"}},{"Value":{"String":"NULL"}}]})";
  const std::string root = R"({"Value":{"String":"root"}})";
  // The cases use ":", "/" and the empty separator; the node name keeps separator "" whatever the
  // case passes.
  const Case cases[] = {
      {0, ":", R"({"StringConcat":{"expressions":[)" + root + R"(],"separator":":","ignore_nulls":true}})",
       R"({"StringConcat":{"expressions":[{"Value":{"Null":"String"}}],"separator":":","ignore_nulls":false}})",
       R"({"Value":{"String":"totals"}})", root},
      {1, "/", R"({"StringConcat":{"expressions":[)" + root + "," + region + R"(],"separator":"/","ignore_nulls":true}})",
       R"({"StringConcat":{"expressions":[)" + root + R"(],"separator":"/","ignore_nulls":false}})",
       R"({"Value":{"String":"region"}})",
       R"({"StringConcat":{"expressions":[)" + region + R"(,{"Value":{"String":""}}],"separator":"","ignore_nulls":false}})"},
      {2, "", R"({"StringConcat":{"expressions":[)" + root + "," + region + "," + country + R"(],"separator":"","ignore_nulls":true}})",
       R"({"StringConcat":{"expressions":[)" + root + "," + region + R"(],"separator":"","ignore_nulls":false}})",
       R"({"Value":{"String":"country"}})",
       R"({"StringConcat":{"expressions":[)" + country + R"(,{"Value":{"String":""}}],"separator":"","ignore_nulls":false}})"},
  };
  for (const Case& c : cases) {
    // Level 0 passes an empty span, and level 2 passes both attributes.
    const auto outer = all.first(c.level);
    EXPECT_EQ(json_of(Breakdown::create_node_id(outer, c.separator)), c.node_id) << c.level;
    EXPECT_EQ(json_of(Breakdown::create_parent(outer, c.separator)), c.parent) << c.level;
    EXPECT_EQ(json_of(Breakdown::create_level_name(outer)), c.level_name) << c.level;
    EXPECT_EQ(json_of(Breakdown::create_node_name(outer)), c.node_name) << c.level;
  }
}

TEST(LevelColumnMap, EveryLevelWithTheLevelColumnsAndTheAggregationsSharingOneId) {
  // Keeps the generated id the same from run to run while the test body runs.
  testing::SeededWords words;
  Breakdown b;
  b.attributes = {ref("geo", "region"), ref("country", "country")};
  b.value_nodes = {aggregation::Sum{ref("sales", "amount")}};
  // Two attributes give three levels: 0 for the totals, then one per attribute.
  const LevelColumnMap map = b.build_column_level_expressions();

  ASSERT_EQ(map.size(), 3u);
  std::string id;
  // Each column name must read LEVEL_<k>_<base>_ followed by "@" and seven letters or digits. The
  // suffix captured from the first column is stored in id, and every later column on every level
  // must carry the same one.
  for (const auto& [k, level] : map) {
    EXPECT_EQ(base_names(level),
              (std::vector<std::string>{"LEVEL_NAME", "LEVEL_VALUE", "NODE_ID", "NODE_NAME", "PARENT_NODE_ID", "amount"}));
    for (const auto& [base, column] : level) {
      std::smatch m;
      const std::string name = column.name.to_string();
      ASSERT_TRUE(std::regex_match(name, m, std::regex("LEVEL_" + std::to_string(k) + "_" + base.to_string() + "_(@[A-Za-z0-9]{7})")))
          << name;
      if (id.empty()) id = m[1];
      EXPECT_EQ(m[1], id) << name;
    }
  }

  // Level 0 is not windowed: the aggregation spans every input row.
  EXPECT_EQ(json_of(map.at(0).at(ColumnName("amount")).expression), R"({"AggExpression":{"Sum":{"Value":{"Node":["sales","amount"]}}}})");
  // Level 0's LEVEL_VALUE is the bare integer, with no window around it.
  EXPECT_EQ(json_of(map.at(0).at(ColumnName("LEVEL_VALUE")).expression), R"({"Value":{"Int":0}})");
  // Level k >= 1 windows every expression over the first k attributes, references as given.
  const std::string both = R"("partition_by":[{"Value":{"Node":["geo","region"]}},{"Value":{"Node":"country"}}],"order_by":null,"options":"GroupsToRows"}})";
  EXPECT_EQ(json_of(map.at(2).at(ColumnName("LEVEL_VALUE")).expression), R"({"Over":{"input":{"Value":{"Int":2}},)" + both);
  EXPECT_EQ(json_of(map.at(1).at(ColumnName("LEVEL_NAME")).expression),
            R"({"Over":{"input":{"Value":{"String":"region"}},"partition_by":[{"Value":{"Node":["geo","region"]}}],"order_by":null,"options":"GroupsToRows"}})");
  // Every column of level 2, the "amount" aggregation included, must be an Over over both
  // attributes with no ordering and GroupsToRows.
  for (const auto& [base, column] : map.at(2)) {
    EXPECT_TRUE(json_of(column.expression).starts_with(R"({"Over":{"input":)")) << base.view();
    EXPECT_TRUE(json_of(column.expression).ends_with(both)) << base.view();
  }

  // Another call draws another id.
  const LevelColumnMap again = b.build_column_level_expressions();
  // Only level 0's NODE_ID is compared: the new call drew a different suffix.
  EXPECT_NE(again.at(0).at(ColumnName("NODE_ID")).name, map.at(0).at(ColumnName("NODE_ID")).name);
}

// With no attributes and no value nodes, the map holds level 0 alone with its five structural
// columns and no aggregation column.
TEST(LevelColumnMap, WithoutAttributesOnlyTheTotalsLevel) {
  Breakdown b;
  const LevelColumnMap map = b.build_column_level_expressions();
  ASSERT_EQ(map.size(), 1u);
  EXPECT_EQ(base_names(map.at(0)), (std::vector<std::string>{"LEVEL_NAME", "LEVEL_VALUE", "NODE_ID", "NODE_NAME", "PARENT_NODE_ID"}));
}

// Avg becomes Mean, and a weighted form multiplies value by weight before it applies Sum, Mean or
// Median. Unique becomes a rule set that gives the value when NUnique over it is 1, and otherwise
// a null typed by the value. In every case the column is keyed by the value's name "v", not the
// weight's.
TEST(LevelColumnMap, AggregationExpressions) {
  const std::string v = R"({"Value":{"Node":["t","v"]}})";
  const std::string product = R"({"BinaryExpression":{"operator":"Multiply","left":)" + v + R"(,"right":{"Value":{"Node":["t","w"]}}}})";
  struct Case {
    Aggregation aggregation;
    std::string json;
  };
  const Case cases[] = {
      {aggregation::Sum{ref("t", "v")}, R"({"AggExpression":{"Sum":)" + v + "}}"},
      {aggregation::Avg{ref("t", "v")}, R"({"AggExpression":{"Mean":)" + v + "}}"},
      {aggregation::Median{ref("t", "v")}, R"({"AggExpression":{"Median":)" + v + "}}"},
      {aggregation::WeightedSum{ref("t", "v"), ref("t", "w")}, R"({"AggExpression":{"Sum":)" + product + "}}"},
      {aggregation::WeightedAvg{ref("t", "v"), ref("t", "w")}, R"({"AggExpression":{"Mean":)" + product + "}}"},
      {aggregation::WeightedMedian{ref("t", "v"), ref("t", "w")}, R"({"AggExpression":{"Median":)" + product + "}}"},
      {aggregation::Unique{ref("t", "v")},
       R"({"RuleSet":{"rules":[{"condition":{"Equals":[{"AggExpression":{"NUnique":)" + v + R"(}},{"Value":{"Int":1}},false]},"on_match":)" +
           v + R"(,"priority":null}],"default":{"Null":)" + v + "}}}"},
  };
  for (const Case& c : cases) {
    Breakdown b;
    b.value_nodes = {c.aggregation};
    const LevelColumnMap map = b.build_column_level_expressions();
    // The failure message names the aggregation through kAggregationNames, indexed by the
    // variant's alternative.
    EXPECT_EQ(json_of(map.at(0).at(ColumnName("v")).expression), c.json) << kAggregationNames[c.aggregation.index()];
  }
}

// Sum and Avg both produce base name "amount", and the later Avg replaces the Sum. A Median over a
// column named NODE_ID replaces the structural NODE_ID column on every level, so each level still
// holds exactly six columns.
TEST(LevelColumnMap, ALaterEntryOfTheSameBaseNameWins) {
  Breakdown b;
  b.attributes = {ref("region", "region")};
  b.value_nodes = {aggregation::Sum{ref("t", "amount")}, aggregation::Avg{ref("t", "amount")},
                   aggregation::Median{ref("t", "NODE_ID")}};
  const LevelColumnMap map = b.build_column_level_expressions();
  for (const auto& [k, level] : map) {
    EXPECT_EQ(base_names(level), (std::vector<std::string>{"LEVEL_NAME", "LEVEL_VALUE", "NODE_ID", "NODE_NAME", "PARENT_NODE_ID", "amount"}));
    const std::string amount = json_of(level.at(ColumnName("amount")).expression);
    const std::string node_id = json_of(level.at(ColumnName("NODE_ID")).expression);
    EXPECT_NE(amount.find(R"({"Mean":)"), std::string::npos) << amount;
    EXPECT_EQ(amount.find(R"({"Sum":)"), std::string::npos) << amount;
    EXPECT_NE(node_id.find(R"({"Median":{"Value":{"Node":["t","NODE_ID"]}}})"), std::string::npos) << node_id;
  }
}

// Four attributes give five levels, 0 to 4. Level 3 partitions by the first three attributes only,
// leaving d out.
TEST(LevelColumnMap, LevelThreeValueIsWindowedByThreeAttributes) {
  Breakdown b;
  b.attributes = {ref("a", "a"), ref("b", "b"), ref("c", "c"), ref("d", "d")};
  const LevelColumnMap map = b.build_column_level_expressions();
  ASSERT_EQ(map.size(), 5u);
  EXPECT_EQ(json_of(map.at(3).at(ColumnName("LEVEL_VALUE")).expression),
            R"({"Over":{"input":{"Value":{"Int":3}},"partition_by":[{"Value":{"Node":"a"}},{"Value":{"Node":"b"}},{"Value":{"Node":"c"}}],"order_by":null,"options":"GroupsToRows"}})");
}

}  // namespace
}  // namespace voram_client
