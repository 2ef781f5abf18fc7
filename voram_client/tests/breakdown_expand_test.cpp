// A breakdown expanded into plan nodes: its levels (group-by and window paths), the parent-child
// assembly, and the node group's expansion of a record read from JSON.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include "breakdown_test_util.hpp"
#include "node_fixtures.hpp"
#include "voram_client/dsl/builder.hpp"
#include "voram_client/dsl/expr.hpp"
#include "voram_client/node_group_builders/breakdown.hpp"
#include "voram_client/node_group_builders/breakdown_api.hpp"
#include "voram_client/node_serialization.hpp"

namespace voram_client {
namespace {

using breakdown::api::BreakdownBuilder;
using dsl::table_ops::TableBuilder;
using testing::column_names;
using testing::node_lines;
using testing::normalise_ids;
using testing::ref;

// A first table over the source columns region, country, amount and price of the view sales.
TableBuilder sales() {
  // Four source columns given by column alone, so each reference's node and column are the same
  // name.
  return dsl::Builder{}
      .with_source_columns({ValueNodeRef("region"), ValueNodeRef("country"), ValueNodeRef("amount"), ValueNodeRef("price")})
      .to_table_named(NodeName("sales"));
}

// Turns string literals into ColumnNames in order; an empty list gives an empty vector.
std::vector<ColumnName> keys(std::initializer_list<std::string_view> names) {
  std::vector<ColumnName> out;
  for (std::string_view n : names) out.emplace_back(n);
  return out;
}

// By default there are no level operations, which selects the group-by path, and the filter is
// True. The breakdown is named "SALES" while its source table is "sales", and tests check both
// names.
BreakdownBuilder breakdown_of(std::initializer_list<std::string_view> grouping, std::vector<Aggregation> aggregations,
                              std::vector<LevelOperationPair> operations = {}, Condition filter = cond::True{}) {
  return BreakdownBuilderOps::breakdown(sales(), "SALES", keys(grouping), std::move(aggregations), std::move(filter),
                                        std::move(operations), std::nullopt);
}

// With no level range the sort applies to every level; any level operation at all moves a
// breakdown onto the window path.
const LevelOperationPair kSortByAmount{std::nullopt, level_op::Sort{{table::SortBy{dsl::expr::col("amount"), true, false}}}};

std::vector<std::string> kinds(const std::vector<Node>& nodes) {
  std::vector<std::string> out;
  // Names each node by kNodeSpecNames at its spec's index, so the tests can count kinds such as
  // "Join" or "Fork".
  for (const Node& n : nodes) out.emplace_back(kNodeSpecNames[n.spec.index()]);
  return out;
}

const Node* find_node(const std::vector<Node>& nodes, std::string_view prefix) {
  // Expansion appends a drawn suffix after "@", so nodes are found by prefix; nullptr means no
  // name matched.
  auto it = std::find_if(nodes.begin(), nodes.end(), [&](const Node& n) { return n.name.view().starts_with(prefix); });
  return it == nodes.end() ? nullptr : &*it;
}

// ---------------------------------------------------------------- the node group read from JSON

TEST(BreakdownExpansion, GoldenNodeLists) {
  struct Case {
    std::string file;
    std::string spec;
  };
  // Each spec is spliced into a one-node list as the body of a record whose type is Breakdown.
  const Case cases[] = {
      // Group-by path, two levels, default separator, no filter.
      {"breakdown_groupby_two_levels.json", R"("attributes":["region"],"value_nodes":[{"Sum":"amount"}],"filter":"True")"},
      // Group-by path, three levels, an attribute of another node, weighted and unique
      // aggregations, a filter adding its column to the sources, separator "/".
      {"breakdown_groupby_three_levels.json",
       R"("attributes":["region",["geo","country"]],"value_nodes":[{"WeightedAvg":{"value":"price","weight":"qty"}},{"Unique":"currency"}],)"
       R"("filter":{"Greater":[{"Value":{"Node":"amount"}},{"Value":{"Int":0}}]},"node_id_separator":"/")"},
      // Window path, two levels: a sort of every level and a filter of level 1.
      {"breakdown_window_two_levels.json",
       R"("attributes":["region"],"value_nodes":[{"Sum":"amount"}],"filter":"True","level_operations":[)"
       R"([null,{"Sort":[{"by":{"Value":{"Node":"amount"}},"descending":true,"nulls_last":false}]}],)"
       R"([[1,2],{"Filter":{"Greater":[{"Value":{"Node":"amount"}},{"Value":{"Int":100}}]}}]])"},
      // Window path, three levels: a limit of level 1 before a sort of every level, a filter on
      // the input rows, the empty separator.
      {"breakdown_window_three_levels.json",
       R"("attributes":["region","country"],"value_nodes":[{"Sum":"amount"},{"Avg":"price"}],)"
       R"("filter":{"Greater":[{"Value":{"Node":"amount"}},{"Value":{"Int":0}}]},"node_id_separator":"","level_operations":[)"
       R"([{"start":1,"end":2},{"Limit":{"offset":null,"limit":2}}],)"
       R"([null,{"Sort":[{"by":{"Value":{"Node":"price"}},"descending":false,"nulls_last":true}]}]])"},
  };
  for (const Case& c : cases) {
    auto plan = read_node_list(R"([{"name":"SALES","spec":{"type":"Breakdown",)" + c.spec + "}}]");
    ASSERT_TRUE(plan.ok()) << c.file << ": " << plan.error().to_string();
    // A Breakdown read from JSON arrives as a Generic node spec that expands into its own node
    // list.
    const auto& group = std::get<NodeSpec::Generic>((*plan)[0].spec);
    testing::SeededWords words;
    const std::vector<Node> nodes = group->expand_group((*plan)[0].name);
    ASSERT_FALSE(nodes.empty());
    // The last node of an expansion always carries the group's own name, whatever the case.
    EXPECT_EQ(nodes.back().name.view(), "SALES") << c.file;
    const std::string actual = node_lines(nodes);
    // The actual lines are passed to golden_file too, and the result is compared with them.
    EXPECT_EQ(actual, testing::golden_file(c.file, actual)) << c.file;
  }
}

TEST(BreakdownExpansion, SourceColumnsAreAttributesThenAggregationInputsThenFilterReferences) {
  // ["s","region"] is both the attribute and the Sum input, and the filter adds ["s","amount"].
  Breakdown b = testing::breakdown_from(
      R"({"attributes":[["s","region"]],"value_nodes":[{"Sum":["s","region"]},{"WeightedSum":{"value":"v","weight":"w"}}],)"
      R"("filter":{"And":[{"Greater":[{"Value":{"Node":["s","amount"]}},{"Value":{"Int":1}}]},"True"]}})");
  const std::vector<Node> nodes = b.expand_group(NodeName("N"));
  const Node* input = find_node(nodes, "brk_input_N_@");
  ASSERT_NE(input, nullptr);
  // The attribute that is also aggregated stands twice; `True` adds nothing.
  EXPECT_EQ(std::get<Table>(input->spec).value_nodes,
            (std::vector<ValueNodeRef>{ref("s", "region"), ref("s", "region"), ValueNodeRef("v"), ValueNodeRef("w"), ref("s", "amount")}));
  EXPECT_EQ(nodes.back().name.view(), "N");

  // With no attributes and a True filter, the input table holds only the aggregation's column.
  Breakdown totals = testing::breakdown_from(R"({"attributes":[],"value_nodes":[{"Sum":"amount"}],"filter":"True"})");
  const std::vector<Node> one = totals.expand_group(NodeName("T"));
  EXPECT_EQ(std::get<Table>(find_node(one, "brk_input_T_@")->spec).value_nodes, (std::vector<ValueNodeRef>{ValueNodeRef("amount")}));
  EXPECT_EQ(one.back().name.view(), "T");
}

TEST(BreakdownExpansion, EveryExpansionDrawsNewNamesForTheSameStructure) {
  const Breakdown b = testing::breakdown_from(
      R"({"attributes":["region"],"value_nodes":[{"Sum":"amount"}],"filter":"True","level_operations":[[null,{"Limit":{"offset":null,"limit":1}}]]})");
  // Writes the record itself as a Generic node each time it is called, so a later call can show
  // whether expansion changed it.
  auto written = [&] { return *write_node_list(std::vector<Node>{Node{NodeName("x"), NodeSpec::Generic(b.clone())}}, json::Style::Compact); };
  const std::string record = written();
  const std::vector<Node> first = b.expand_group(NodeName("SALES"));
  const std::vector<Node> second = b.expand_group(NodeName("SALES"));
  // Two expansions differ in their drawn names, so the JSON differs, yet node_lines gives the same
  // lines for both.
  EXPECT_NE(*write_node_list(first, json::Style::Compact), *write_node_list(second, json::Style::Compact));
  EXPECT_EQ(node_lines(first), node_lines(second));
  // Expansion only reads the record.
  EXPECT_EQ(written(), record);
}

TEST(BreakdownExpansion, DeeplyNestedFiltersAndLevelOperations) {
  // A filter and a level filter nested far deeper than the stack allows are gathered, copied,
  // rewritten, written and released without a crash.
  Condition deep = cond::Greater{testing::col("s", "amount"), testing::int_lit(0)};
  // Wraps the comparison in 100,000 Not conditions.
  for (int i = 0; i < 100'000; ++i) deep = cond::Not{std::move(deep)};
  // false stays on the group-by path; true adds a level Filter holding the same deep condition,
  // which takes the window path.
  for (bool windows : {false, true}) {
    Breakdown b;
    b.attributes = {ref("s", "region")};
    b.value_nodes = {aggregation::Sum{ref("s", "amount")}};
    b.filter = deep;
    if (windows) b.level_operations.emplace_back(std::nullopt, level_op::Filter{deep});
    const std::vector<Node> nodes = b.expand_group(NodeName("N"));
    EXPECT_EQ(nodes.back().name.view(), "N");
    EXPECT_TRUE(write_node_list(nodes, json::Style::Compact).ok());
  }
}

// ---------------------------------------------------------------- levels

TEST(BreakdownLevels, GroupByPath) {
  testing::SeededWords words;
  BreakdownBuilder b = breakdown_of({"region", "country"}, {aggregation::Sum{ValueNodeRef("amount")}, aggregation::Avg{ValueNodeRef("amount")}});
  // Two attributes give three levels: level 0 for the totals, level 1 grouped by region, and level
  // 2 grouped by region and country.
  ASSERT_EQ(b.level_builders.size(), 3u);
  // The fork name is its prefix followed by a drawn suffix of seven letters or digits.
  EXPECT_TRUE(std::regex_match(b.fork_name.to_string(), std::regex("brk_fork_SALES_@[A-Za-z0-9]{7}")));
  EXPECT_EQ(b.fork_source.table_name.view(), "sales");
  EXPECT_EQ(b.fork_value_nodes, sales().outputs());
  // Both aggregations read "amount", so both are named "amount".
  EXPECT_EQ(b.aggregation_names, keys({"amount", "amount"}));
  EXPECT_TRUE(b.scalar_columns.empty());
  EXPECT_EQ(b.breakdown_name.view(), "SALES");
  for (std::size_t k = 0; k < 3; ++k) {
    const TableBuilder& level = b.level_builders[k].table_builder;
    EXPECT_TRUE(std::regex_match(level.table_name.to_string(), std::regex("brk_with_derived_SALES_lvl" + std::to_string(k) + "_@[A-Za-z0-9]{7}")));
    // Repeated aggregation columns stay; the level columns follow in their fixed order.
    EXPECT_EQ(column_names(level.outputs()),
              (std::vector<std::string>{"amount", "amount", "LEVEL_VALUE", "LEVEL_NAME", "NODE_ID", "PARENT_NODE_ID", "NODE_NAME"}));
    // group-by, sort by the level's attribute (not at level 0), level columns, projection.
    std::string steps;
    // Each operation adds the first two letters of its name; for example, Sort, WithColumns and
    // Select read "SoWiSe".
    for (const TableOperation& op : level.table.table_operations) steps += kTableOperationNames[op.index()].substr(0, 2);
    EXPECT_EQ(steps, k == 0 ? "WiSe" : "SoWiSe") << k;
    ASSERT_EQ(level.nodes.size(), 2u);
    const auto& grouped = std::get<GroupBy>(level.nodes[0].spec);
    // Level k groups by the first k attributes, so level 0 groups by none.
    EXPECT_EQ(grouped.attributes.size(), k);
    EXPECT_TRUE(std::holds_alternative<cond::True>(grouped.filter));
  }
  EXPECT_EQ(b.level_builders[0].group_by_columns, keys({}));
  EXPECT_EQ(b.level_builders[1].group_by_columns, keys({"region"}));
  EXPECT_EQ(b.level_builders[2].group_by_columns, keys({"region", "country"}));
}

TEST(BreakdownLevels, WindowPath) {
  testing::SeededWords words;
  const Condition positive = cond::Greater{dsl::expr::col("amount"), testing::int_lit(0)};
  BreakdownBuilder b = breakdown_of({"region"}, {aggregation::Sum{ValueNodeRef("amount")}, aggregation::Avg{ValueNodeRef("amount")}},
                                    {kSortByAmount}, positive);
  ASSERT_EQ(b.level_builders.size(), 2u);
  // On the window path the fork name has no breakdown name in it, and the fork's value nodes are
  // its own source's outputs rather than those of sales.
  EXPECT_TRUE(std::regex_match(b.fork_name.to_string(), std::regex("fork_@[A-Za-z0-9]{7}")));
  EXPECT_EQ(b.fork_value_nodes, b.fork_source.outputs());
  // Both aggregation columns are named, one survives in the level tables: the later.
  EXPECT_EQ(b.aggregation_names, keys({"amount", "amount"}));
  // The filter acts on the input rows before any level value is computed; the grouping keys are
  // references whose node and column are the key.
  const auto& input_steps = b.fork_source.table.table_operations;
  // Step 1 is the filter on the input rows and step 2 computes level 1's values; the Avg appears
  // there as a Mean over a partition by region.
  ASSERT_GE(input_steps.size(), 3u);
  EXPECT_EQ(testing::compact_json(input_steps[1]), testing::compact_json(TableOperation(table_op::Filter{positive})));
  const std::string level_one = testing::compact_json(input_steps[2]);
  EXPECT_NE(level_one.find(R"("partition_by":[{"Value":{"Node":"region"}}])"), std::string::npos);
  EXPECT_NE(level_one.find(R"({"Mean":{"Value":{"Node":"amount"}}})"), std::string::npos);

  for (std::size_t k = 0; k < 2; ++k) {
    const TableBuilder& level = b.level_builders[k].table_builder;
    // Each level table's name is the fork name, then "table_branch_" and the level index, then a
    // drawn suffix.
    EXPECT_TRUE(std::regex_match(level.table_name.to_string(),
                                 std::regex(b.fork_name.to_string() + "table_branch_" + std::to_string(k) + "_@[A-Za-z0-9]{7}")));
    // The window path lists the level columns in a different order from the group-by path, with
    // the one surviving aggregation column after them.
    EXPECT_EQ(column_names(level.outputs()),
              (std::vector<std::string>{"LEVEL_NAME", "LEVEL_VALUE", "NODE_ID", "NODE_NAME", "PARENT_NODE_ID", "amount"}));
    EXPECT_TRUE(level.nodes.empty());
  }
  EXPECT_EQ(b.level_builders[1].group_by_columns, keys({"region"}));

  // The window path is taken even when no operation selects a level, and without a filter step
  // when the filter is `True`.
  BreakdownBuilder idle = breakdown_of({"region"}, {}, {{LevelRange{5, 9}, level_op::Limit{std::nullopt, 1}}});
  EXPECT_TRUE(idle.fork_name.view().starts_with("fork_@"));
  for (const TableOperation& op : idle.fork_source.table.table_operations) EXPECT_FALSE(std::holds_alternative<table_op::Filter>(op));
}

TEST(BreakdownLevels, WithoutAttributesOnlyTheTotals) {
  for (bool windows : {false, true}) {
    // No attributes leaves one level, the totals, on either path.
    BreakdownBuilder b = breakdown_of({}, {aggregation::Sum{ValueNodeRef("amount")}}, windows ? std::vector{kSortByAmount} : std::vector<LevelOperationPair>{});
    ASSERT_EQ(b.level_builders.size(), 1u) << windows;
    EXPECT_TRUE(b.level_builders[0].group_by_columns.empty());
    if (!windows) {
      // On the group-by path the totals level is never sorted.
      for (const TableOperation& op : b.level_builders[0].table_builder.table.table_operations) {
        EXPECT_FALSE(std::holds_alternative<table_op::Sort>(op));
      }
    }
  }
}

TEST(BreakdownLevels, WithoutAggregationsOnlyTheLevelColumns) {
  for (bool windows : {false, true}) {
    BreakdownBuilder b = breakdown_of({"region"}, {}, windows ? std::vector{kSortByAmount} : std::vector<LevelOperationPair>{});
    for (const auto& level : b.level_builders) {
      std::vector<std::string> columns = column_names(level.table_builder.outputs());
      // The columns are sorted because the two paths order the level columns differently.
      std::sort(columns.begin(), columns.end());
      EXPECT_EQ(columns, (std::vector<std::string>{"LEVEL_NAME", "LEVEL_VALUE", "NODE_ID", "NODE_NAME", "PARENT_NODE_ID"})) << windows;
    }
  }
}

// ---------------------------------------------------------------- assembly

TEST(BreakdownAssembly, OutputColumnsAndWorkingColumns) {
  for (bool windows : {false, true}) {
    BreakdownBuilder b = breakdown_of({"region", "country"}, {aggregation::Sum{ValueNodeRef("amount")}},
                                      windows ? std::vector{kSortByAmount} : std::vector<LevelOperationPair>{});
    b.scalar_columns.emplace_back(ColumnName("scenario"), literal::String{"base"});
    // "amount" collides with the aggregation column, so this scalar column replaces it and moves
    // to the end.
    b.scalar_columns.emplace_back(ColumnName("amount"), literal::Int{0});
    b.breakdown_name = NodeName("RENAMED");
    // to_table_ops consumes the builder and names the table after breakdown_name, not after
    // "SALES".
    TableBuilder t = std::move(b).to_table_ops();
    EXPECT_EQ(t.table_name.view(), "RENAMED");
    // A scalar column named like an existing one replaces it and moves to the end.
    const std::vector<std::string> expected =
        windows ? std::vector<std::string>{"LEVEL_NAME", "LEVEL_VALUE", "NODE_ID", "NODE_NAME", "PARENT_NODE_ID", "NODE_ORDER", "NODE_ORDER_PATH", "scenario", "amount"}
                : std::vector<std::string>{"LEVEL_VALUE", "LEVEL_NAME", "NODE_ID", "PARENT_NODE_ID", "NODE_NAME", "NODE_ORDER", "NODE_ORDER_PATH", "scenario", "amount"};
    EXPECT_EQ(column_names(t.outputs()), expected) << windows;
    // One `WithColumns` per scalar column, after the final drop.
    const auto& steps = t.table.table_operations;
    ASSERT_GE(steps.size(), 3u);
    // The final Select comes third from the end, followed by one WithColumns for each scalar
    // column, in the order they were added.
    EXPECT_EQ(testing::compact_json(steps[steps.size() - 3]).substr(0, 10), R"({"Select":)");
    EXPECT_EQ(testing::compact_json(steps[steps.size() - 2]), R"({"WithColumns":[["scenario",{"Value":{"String":"base"}}]]})");
    EXPECT_EQ(testing::compact_json(steps.back()), R"({"WithColumns":[["amount",{"Value":{"Int":0}}]]})");
  }
}

TEST(BreakdownAssembly, OneParentHopPerAttributeAndAtLeastOne) {
  // For two attributes, NODE_ORDER_PATH joins NODE_ORDER_2, NODE_ORDER_1 and NODE_ORDER with "."
  // and ignores nulls.
  const std::string path2 =
      R"({"WithColumns":[["NODE_ORDER_PATH",{"StringConcat":{"expressions":[{"Value":{"Node":"NODE_ORDER_2"}},{"Value":{"Node":"NODE_ORDER_1"}},{"Value":{"Node":"NODE_ORDER"}}],"separator":".","ignore_nulls":true}}]]})";
  struct Case {
    std::initializer_list<std::string_view> grouping;
    std::size_t joins;
  };
  // Zero attributes still need one join; after that there is one join per attribute, for example 3
  // for three attributes.
  const Case cases[] = {{{}, 1}, {{"region"}, 1}, {{"region", "country"}, 2}, {{"region", "country", "price"}, 3}};
  for (const Case& c : cases) {
    TableBuilder t = breakdown_of(c.grouping, {aggregation::Sum{ValueNodeRef("amount")}}).to_table_ops();
    bool has_path2 = false;
    for (const TableOperation& op : t.table.table_operations) has_path2 |= testing::compact_json(op) == path2;
    // Only the two-attribute case yields exactly this path expression.
    EXPECT_EQ(has_path2, c.grouping.size() == 2);
    const std::vector<Node> nodes = std::move(t).build();
    const std::vector<std::string> k = kinds(nodes);
    EXPECT_EQ(std::count(k.begin(), k.end(), "Join"), static_cast<std::ptrdiff_t>(c.joins)) << c.grouping.size();
    // The level union, and one fork per hop beside the levels' own fork.
    EXPECT_EQ(std::count(k.begin(), k.end(), "Union"), c.grouping.size() > 0 ? 1 : 0);
    // One fork for each join plus the levels' own fork, for example 3 forks for two attributes.
    EXPECT_EQ(std::count(k.begin(), k.end(), "Fork"), static_cast<std::ptrdiff_t>(c.joins + 1));
    // None of the working columns used during assembly may survive into the final table's outputs.
    for (const std::regex& working : {std::regex("JOINED_NODE_ID_@.*"), std::regex("JOINED_PARENT_ID_@.*"), std::regex("TMP_PARENT_@.*"),
                                      std::regex("NODE_ORDER_[0-9]+")}) {
      for (const ValueNodeRef& out : std::get<Table>(nodes.back().spec).outputs(nodes.back().name)) {
        EXPECT_FALSE(std::regex_match(out.column.to_string(), working)) << out.column.view();
      }
    }
  }
}

}  // namespace
}  // namespace voram_client
