// The first table of a pipeline, the one-step column operations, and build, copy, fork and detach.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "dsl_test_util.hpp"
#include "node_fixtures.hpp"
#include "voram_client/dsl/builder.hpp"
#include "voram_client/dsl/expr.hpp"
#include "voram_client/dsl/table_ops.hpp"
#include "voram_client/node_group_builders/breakdown.hpp"

namespace voram_client::dsl {
namespace {

using table_ops::TableBuilder;
using testing::col;
using testing::golden;
using testing::int_lit;
using testing::ref;

// A Float SqlValueNode; with no column given the spec writes column_name as null, and the build
// tests treat such a node as reading the column of its own name.
Node sql_node(std::string_view name, std::string_view view, std::string_view projection,
              std::optional<std::string_view> column = std::nullopt) {
  return into_node(sql_value::SqlValueNode{std::string(projection), DataViewName(view), DataType::Float,
                                           column ? std::optional<ColumnName>(ColumnName(*column)) : std::nullopt},
                   NodeName(name));
}

// A pipeline started the way the Python constructor starts one: each source node with the
// reference (name, name) and a mapping that keeps its column.
TableBuilder from_sources(std::vector<Node> sources) {
  // Mirrors a builder filled from source nodes: each node gives an entry referenced as (name,
  // column) and a mapping that selects that column under the same name.
  Builder b;
  for (Node& node : sources) {
    // The column takes the node's name, so node "amount" is read as (amount, amount), which the
    // JSON writes as the bare "amount".
    ColumnName column = ColumnName::from_node_name(node.name);
    b.column_mappings.push_back(dsl::ColMapping{column, column});
    b.source_node_entries.emplace_back(ValueNodeRef(node.name, column), std::move(node));
  }
  // to_table consumes the builder; its first step is a Select of the mapped columns.
  return std::move(b).to_table();
}

// Names of the current outputs, as the last step leaves them, in order.
std::vector<std::string> output_names(const TableBuilder& tb) {
  std::vector<std::string> names;
  for (const ValueNodeRef& r : tb.outputs()) names.push_back(r.column.to_string());
  return names;
}

// Serialises only the current table's steps, without its nodes, so a test can check the one step
// it added.
std::string ops_json(const TableBuilder& tb) {
  json::Writer w;
  w.begin_array();
  for (const TableOperation& op : tb.table.table_operations) write_json(w, op);
  w.end_array();
  return std::move(w).take();
}

TEST(TableBuilderModel, PlaceholderBuildsToOneEmptyTable) {
  // A default-built TableBuilder is a placeholder: its name is default_uninit_table@ plus a drawn
  // id, and it holds nothing.
  TableBuilder placeholder;
  EXPECT_EQ(placeholder.table_name.view().substr(0, 21), "default_uninit_table@");
  EXPECT_NE(TableBuilder{}.table_name, placeholder.table_name);  // each draws its own name
  // Building it yields just that empty table.
  EXPECT_EQ(golden(std::move(placeholder).build()),
            R"([{"name":"default_uninit_table@G1","spec":{"type":"Table","value_nodes":[],"table_operations":[]}}])");
}

TEST(FirstTable, SourceColumnsOnly) {
  // Source columns are references only: no node is added, and the table reads them and selects
  // each one by its column name.
  TableBuilder tb = Builder{}.with_source_columns({ref("p", "a"), ref("q", "b")}).to_table();
  EXPECT_TRUE(tb.nodes.empty());
  // normalise_ids turns the drawn id into G1 so the name can be compared.
  EXPECT_EQ(testing::normalise_ids(tb.table_name.view()), "tbl_from_source_nodes_@G1");
  EXPECT_EQ(golden(std::move(tb).build()),
            R"([{"name":"tbl_from_source_nodes_@G1","spec":{"type":"Table","value_nodes":[["p","a"],["q","b"]],)"
            R"("table_operations":[{"Select":[["a",{"Value":{"Node":"a"}}],["b",{"Value":{"Node":"b"}}]]}]}}])");
}

TEST(FirstTable, NothingGivenGivesAnEmptySelect) {
  // An empty builder still gives a first Select step, with no inputs and no outputs.
  TableBuilder tb = Builder{}.to_table();
  EXPECT_TRUE(tb.table.value_nodes.empty());
  EXPECT_EQ(ops_json(tb), R"([{"Select":[]}])");
  EXPECT_TRUE(tb.outputs().empty());
}

TEST(FirstTable, EntriesThenDerivedNodesAndRepeatedReferencesKept) {
  // Ids are drawn in the order things are made: the derived node's first, then the table's, as the
  // names below show.
  testing::ScriptedWords words(testing::ScriptedWords::spelling({"Derived", "TableNm"}));
  // The same reference twice is kept twice, both as an input and in the Select.
  Builder b = Builder{}.with_source_columns({ref("p", "a"), ref("p", "a")});
  // An entry brings its own node and the reference to it.
  b.source_node_entries.emplace_back(ref("amount", "amount"), sql_node("amount", "sales", "SUM(x)"));
  // A derived column becomes a node named revenue_@ plus a drawn id, read under the column
  // revenue.
  b.derived_columns.emplace_back(
      ColumnName("revenue"), DerivedNode{RuleSet{{}, int_lit(1)}, {NodeName("amount")}, std::nullopt});
  // Exposes revenue under the name total.
  b.column_mappings.push_back(dsl::ColMapping{ColumnName("total"), ColumnName("revenue")});
  TableBuilder tb = std::move(b).to_table();
  EXPECT_EQ(tb.table_name.view(), "tbl_from_source_nodes_@TableNm");
  // Entry nodes come before derived nodes; source columns add none.
  ASSERT_EQ(tb.nodes.size(), 2u);
  EXPECT_EQ(tb.nodes[0].name.view(), "amount");
  EXPECT_EQ(tb.nodes[1].name.view(), "revenue_@Derived");
  // Inputs are the source columns first, then entries, then derived columns.
  EXPECT_EQ(tb.table.value_nodes,
            (std::vector<ValueNodeRef>{ref("p", "a"), ref("p", "a"), ref("amount", "amount"), ref("revenue_@Derived", "revenue")}));
  // The Select holds the source columns and then the mappings only; the entry amount is an input
  // but, having no mapping, not an output.
  EXPECT_EQ(ops_json(tb),
            R"([{"Select":[["a",{"Value":{"Node":"a"}}],["a",{"Value":{"Node":"a"}}],["total",{"Value":{"Node":"revenue"}}]]}])");
  EXPECT_EQ(output_names(tb), (std::vector<std::string>{"a", "a", "total"}));
}

TEST(ColumnOperations, PipelineThroughEveryOperation) {
  // The nodes amount and region become the inputs (amount, amount) and (region, region), already
  // selected once.
  TableBuilder tb = from_sources({sql_node("amount", "sales", "SUM(amount)"), sql_node("region", "sales", "region")});
  // Each in-place call appends one step and returns the builder; this select repeats the one
  // from_sources made, and rename, drop and drop_many each become a Select of the remaining
  // outputs, drop_many skipping the missing "nope".
  tb.select_in_place({"amount", "region"})
      .with_columns_in_place({{"double", Expression(voram_client::expr::BinaryExpression{
                                             BinaryOperator::Multiply, expr::col("amount"), int_lit(2)})}})
      .with_columns_in_place({{"flag", PredicateValue(literal::Bool{true})}})
      .rename_in_place({{"amount", "amt"}})
      .filter_in_place(cond::Greater{expr::col("amt"), int_lit(10)})
      .drop_in_place("flag")
      .select_as_in_place({{expr::col("region"), "reg"}, {expr::col("double"), "dbl"}})
      .drop_many_in_place({"dbl", "nope"});
  // The by-value form consumes the builder and returns it with one more WithColumns step.
  tb = std::move(tb).with_column("n", int_lit(1));
  // amt and flag were dropped, and double was renamed dbl and then dropped, so reg and the new n
  // remain.
  EXPECT_EQ(output_names(tb), (std::vector<std::string>{"reg", "n"}));
  // The rename is a Select listing every output with amount now named amt; the filter adds only a
  // Filter step; select_as maps region and double to reg and dbl.
  EXPECT_EQ(
      golden(std::move(tb).build()),
      R"j([{"name":"amount","spec":{"type":"SqlValueNode","sql_projection":"SUM(amount)","data_view_name":"sales","data_type":"Float","column_name":null}},)j"
      R"j({"name":"region","spec":{"type":"SqlValueNode","sql_projection":"region","data_view_name":"sales","data_type":"Float","column_name":null}},)j"
      R"j({"name":"tbl_from_source_nodes_@G1","spec":{"type":"Table","value_nodes":["amount","region"],"table_operations":[)j"
      R"j({"Select":[["amount",{"Value":{"Node":"amount"}}],["region",{"Value":{"Node":"region"}}]]},)j"
      R"j({"Select":[["amount",{"Value":{"Node":"amount"}}],["region",{"Value":{"Node":"region"}}]]},)j"
      R"j({"WithColumns":[["double",{"BinaryExpression":{"operator":"Multiply","left":{"Value":{"Node":"amount"}},"right":{"Value":{"Int":2}}}}]]},)j"
      R"j({"WithColumns":[["flag",{"Value":{"Bool":true}}]]},)j"
      R"j({"Select":[["amt",{"Value":{"Node":"amount"}}],["region",{"Value":{"Node":"region"}}],["double",{"Value":{"Node":"double"}}],["flag",{"Value":{"Node":"flag"}}]]},)j"
      R"j({"Filter":{"Greater":[{"Value":{"Node":"amt"}},{"Value":{"Int":10}}]}},)j"
      R"j({"Select":[["amt",{"Value":{"Node":"amt"}}],["region",{"Value":{"Node":"region"}}],["double",{"Value":{"Node":"double"}}]]},)j"
      R"j({"Select":[["reg",{"Value":{"Node":"region"}}],["dbl",{"Value":{"Node":"double"}}]]},)j"
      R"j({"Select":[["reg",{"Value":{"Node":"reg"}}]]},)j"
      R"j({"WithColumns":[["n",{"Value":{"Int":1}}]]}]}}])j");
}

TEST(ColumnOperations, EdgeCases) {
  // Each case applies one operation to a fresh table with no steps and checks the single step it
  // adds and the outputs after it.
  struct Case {
    const char* what;
    std::vector<ValueNodeRef> inputs;
    void (*apply)(TableBuilder&);
    const char* last_step;
    std::vector<std::string> outputs;
  };
  const std::vector<ValueNodeRef> ab = {ref("t", "a"), ref("t", "b")};
  // Two inputs from different nodes that share the column name x.
  const std::vector<ValueNodeRef> xx = {ref("p", "x"), ref("q", "x")};
  // Renaming a twice keeps the later target c; a rename or drop that names no output still emits a
  // Select of every output; a new column replacing an input moves to the end, giving b, a.
  const Case cases[] = {
      {"select nothing", ab, [](TableBuilder& t) { t.select_in_place({}); }, R"({"Select":[]})", {}},
      {"drop every column", ab, [](TableBuilder& t) { t.drop_many_in_place({"b", "a"}); }, R"({"Select":[]})", {}},
      {"later rename of one name wins", ab, [](TableBuilder& t) { t.rename_in_place({{"a", "b"}, {"a", "c"}}); },
       R"({"Select":[["c",{"Value":{"Node":"a"}}],["b",{"Value":{"Node":"b"}}]]})", {"c", "b"}},
      {"rename of no output column", ab, [](TableBuilder& t) { t.rename_in_place({{"z", "y"}}); },
       R"({"Select":[["a",{"Value":{"Node":"a"}}],["b",{"Value":{"Node":"b"}}]]})", {"a", "b"}},
      {"rename over inputs sharing a column", xx, [](TableBuilder& t) { t.rename_in_place({{"z", "y"}}); },
       R"({"Select":[["x",{"Value":{"Node":"x"}}],["x",{"Value":{"Node":"x"}}]]})", {"x", "x"}},
      {"drop over inputs sharing a column", xx, [](TableBuilder& t) { t.drop_in_place("nope"); },
       R"({"Select":[["x",{"Value":{"Node":"x"}}],["x",{"Value":{"Node":"x"}}]]})", {"x", "x"}},
      {"new column replacing an input", ab,
       [](TableBuilder& t) { t.with_columns_in_place({{"a", int_lit(1)}}); },
       R"({"WithColumns":[["a",{"Value":{"Int":1}}]]})", {"b", "a"}},
      {"filter keeps the columns", ab, [](TableBuilder& t) { t.filter_in_place(cond::True{}); },
       R"({"Filter":"True"})", {"a", "b"}},
  };
  for (const Case& c : cases) {
    // A fresh table per case, so the one step checked is the one the case added.
    TableBuilder tb{{}, Table{c.inputs, {}}, NodeName("T")};
    c.apply(tb);
    ASSERT_EQ(tb.table.table_operations.size(), 1u) << c.what;
    EXPECT_EQ(ops_json(tb), std::string("[") + c.last_step + "]") << c.what;
    EXPECT_EQ(output_names(tb), c.outputs) << c.what;
  }
}

// Two source nodes reading one column of one data view alike collapse into the first; every
// reference to the second, in every kind of node, then names the first.
TEST(Build, SourceNodesReadingOneColumnAlikeCollapse) {
  // Only p2 is alike price: same view, projection, type and column, price reading the column of
  // its own name; p2 is dropped and every (p2, c) reference becomes (price, c).
  std::vector<Node> nodes;
  nodes.push_back(sql_node("price", "sales", "price"));
  nodes.push_back(sql_node("p2", "sales", "price", "price"));   // same column, view and projection
  nodes.push_back(sql_node("p3", "other", "price", "price"));   // another data view
  nodes.push_back(sql_node("p4", "sales", "price*2", "price")); // another projection
  // Its rule condition, match value and default all name p2 and come out re-pointed to price.
  nodes.push_back(Node{NodeName("derived"),
                       DerivedNode{RuleSet{{Rule{cond::Greater{col("p2", "price"), int_lit(1)}, col("p2", "price"), std::nullopt}},
                                           col("p2", "price")},
                                   {NodeName("p2")}, std::nullopt}});
  // Fields in order: left, right, mode, keys, suffix and the two branch names, here unset.
  Join join{NodeName("p2"), NodeName("t"), JoinMode::Inner, {}, "_right", std::nullopt, std::nullopt};
  // The p2 side of the key is re-pointed; the t side is left as it is.
  join.join_on.emplace_back(col("p2", "price"), col("t", "price"));
  nodes.push_back(Node{NodeName("join"), std::move(join)});
  // Both the attribute and the WeightedAvg's weight (p2, q) are re-pointed, the weight becoming
  // [price, q].
  nodes.push_back(Node{NodeName("grouped"),
                       GroupBy{{ref("p2", "price")},
                               {aggregation::WeightedAvg{ref("p2", "price"), ref("p2", "q")}},
                               cond::Equals{col("p2", "price"), int_lit(1)}}});
  nodes.push_back(Node{NodeName("union"), Union{{NodeName("p2"), NodeName("t")}, std::nullopt}});
  // Retained columns, then mappings, then four optional fields left unset.
  Unpivot unpivot{{ref("p2", "price")}, {}, std::nullopt, std::nullopt, std::nullopt, std::nullopt};
  unpivot.column_mappings.push_back(ColumnMapping{column_mapping_source::ByName{ref("p2", "price")}, ColumnName("v")});
  // A ByDataType source lists several candidates; only the p2 one is re-pointed, and p3 stays
  // because it reads another view.
  unpivot.column_mappings.push_back(
      ColumnMapping{column_mapping_source::ByDataType{DataType::Float, {ref("p3", "price"), ref("p2", "price")}}, ColumnName("w")});
  nodes.push_back(Node{NodeName("long"), std::move(unpivot)});
  nodes.push_back(Node{NodeName("fork"), Fork{{ref("p2", "price")}}});
  // A Breakdown wrapped as a generic spec; its attribute and Sum reference are re-pointed like
  // those of the built-in kinds.
  auto breakdown = std::make_unique<Breakdown>();
  breakdown->attributes = {ref("p2", "price")};
  breakdown->value_nodes = {aggregation::Sum{ref("p2", "q")}};
  nodes.push_back(Node{NodeName("brk"), NodeSpec::Generic(std::move(breakdown))});

  // The table's own inputs and steps are re-pointed too; (p4, price) stays because its projection
  // differs.
  Table table{{ref("p2", "price"), ref("p4", "price")}, {}};
  table.table_operations.push_back(table_op::Sort{{table::SortBy{col("p2", "price"), false, false}}});
  table.table_operations.push_back(table_op::Filter{cond::IsEmpty{col("p2", "price")}});
  table_op::Select select;
  select.columns.emplace_back(ColumnName("x"), col("p2", "price"));
  table.table_operations.push_back(std::move(select));
  TableBuilder tb{std::move(nodes), std::move(table), NodeName("T")};

  // p2 is gone and each remaining node keeps its place; a reference whose node and column names
  // match is written as the bare name, like "price".
  EXPECT_EQ(
      golden(std::move(tb).build()),
      R"j([{"name":"price","spec":{"type":"SqlValueNode","sql_projection":"price","data_view_name":"sales","data_type":"Float","column_name":null}},)j"
      R"j({"name":"p3","spec":{"type":"SqlValueNode","sql_projection":"price","data_view_name":"other","data_type":"Float","column_name":"price"}},)j"
      R"j({"name":"p4","spec":{"type":"SqlValueNode","sql_projection":"price*2","data_view_name":"sales","data_type":"Float","column_name":"price"}},)j"
      R"j({"name":"derived","spec":{"type":"DerivedNode","rule_set":{"rules":[{"condition":{"Greater":[{"Value":{"Node":"price"}},{"Value":{"Int":1}}]},)j"
      R"j("on_match":{"Value":{"Node":"price"}},"priority":null}],"default":{"Value":{"Node":"price"}}},"depend_on":["p2"],"column_name":null}},)j"
      R"j({"name":"join","spec":{"type":"Join","left":"p2","right":"t","join_mode":"Inner","join_on":[[{"Value":{"Node":"price"}},{"Value":{"Node":["t","price"]}}]],)j"
      R"j("suffix":"_right","left_branch_name":null,"right_branch_name":null}},)j"
      R"j({"name":"grouped","spec":{"type":"GroupBy","attributes":["price"],"value_nodes":[{"WeightedAvg":{"value":"price","weight":["price","q"]}}],)j"
      R"j("filter":{"Equals":[{"Value":{"Node":"price"}},{"Value":{"Int":1}},false]}}},)j"
      R"j({"name":"union","spec":{"type":"Union","inputs":["p2","t"],"columns":null}},)j"
      R"j({"name":"long","spec":{"type":"Unpivot","retained_columns":["price"],"column_mappings":[{"source":{"ByName":"price"},"target_column":"v"},)j"
      R"j({"source":{"ByDataType":{"data_type":"Float","potential_sources":[["p3","price"],"price"]}},"target_column":"w"}],)j"
      R"j("write_unpivoted_column_name":null,"write_unpivoted_column_type":null,"attribute_index_name":null,"index_name":null}},)j"
      R"j({"name":"fork","spec":{"type":"Fork","value_nodes":["price"]}},)j"
      R"j({"name":"brk","spec":{"type":"Breakdown","attributes":["price"],"value_nodes":[{"Sum":["price","q"]}],"filter":"True","node_id_separator":null,"level_operations":[]}},)j"
      R"j({"name":"T","spec":{"type":"Table","value_nodes":["price",["p4","price"]],"table_operations":[)j"
      R"j({"Sort":[{"by":{"Value":{"Node":"price"}},"descending":false,"nulls_last":false}]},{"Filter":{"IsEmpty":{"Value":{"Node":"price"}}}},)j"
      R"j({"Select":[["x",{"Value":{"Node":"price"}}]]}]}}])j");
}

TEST(Build, SourceNodesOfOtherKindsOrRecordsStay) {
  // An HTTP source node; nodes of this kind are alike only when their parameters match as well.
  http_value::HttpValueNode http{{}, DataViewName("v"), DataType::Float, ColumnName("c")};
  http.params["k"] = json::Value("1");
  // Same as http except for the value of parameter k.
  http_value::HttpValueNode other_params = http;
  other_params.params["k"] = json::Value("2");
  std::vector<Node> nodes;
  nodes.push_back(into_node(http, NodeName("h1")));
  nodes.push_back(into_node(http, NodeName("h2")));          // alike: collapses into h1
  nodes.push_back(into_node(other_params, NodeName("h3")));  // other parameters
  nodes.push_back(into_node(GraphQlArrayParam{"ids", "[1]", DataViewName("v"), DataType::Float, ColumnName("c")},
                            NodeName("g1")));  // another kind
  // c reads column c, its own name, as Int, so it is not alike s2 below.
  nodes.push_back(into_node(sql_value::SqlValueNode{"c", DataViewName("v"), DataType::Int, std::nullopt}, NodeName("c")));
  nodes.push_back(into_node(sql_value::SqlValueNode{"c", DataViewName("v"), DataType::Float, std::nullopt},
                            NodeName("s2")));  // column s2, not c
  TableBuilder tb{std::move(nodes), Table{{ref("h2", "c"), ref("h3", "c")}, {}}, NodeName("T")};
  // Only h2 is dropped, and its reference in T now names h1.
  std::vector<Node> built = std::move(tb).build();
  std::vector<std::string> names;
  for (const Node& n : built) names.push_back(n.name.to_string());
  EXPECT_EQ(names, (std::vector<std::string>{"h1", "h3", "g1", "c", "s2", "T"}));
  EXPECT_EQ(std::get<Table>(built.back().spec).value_nodes, (std::vector<ValueNodeRef>{ref("h1", "c"), ref("h3", "c")}));
}

// The last step of building, on a list of its own: the same list as a builder holding the same
// nodes builds.
TEST(Build, DeduplicatingAListIsBuildingIt) {
  // Makes the same node list fresh for each use, since each use consumes it; price appears twice
  // alike, and p2 is alike price.
  auto nodes = [] {
    std::vector<Node> list;
    list.push_back(sql_node("price", "sales", "price"));
    list.push_back(sql_node("p2", "sales", "price", "price"));
    list.push_back(sql_node("price", "sales", "price"));
    list.push_back(sql_node("b", "v", "b"));
    return list;
  };
  const Table table{{ref("p2", "price"), ref("b", "b")}, {}};
  std::vector<Node> list = nodes();
  // With the closing table appended as the last node, the list holds what the builder below holds
  // when it builds.
  list.push_back(Node{NodeName("T"), NodeSpec(Table(table))});
  EXPECT_EQ(golden(table_ops::deduplicate_source_nodes(std::move(list))),
            golden(TableBuilder{nodes(), Table(table), NodeName("T")}.build()));
  // An empty list gives an empty result.
  EXPECT_TRUE(table_ops::deduplicate_source_nodes({}).empty());
}

// Of alike nodes of one name the first stays; nodes of one name that differ both stay, and a plan
// that is to run refuses them by that name.
TEST(Build, AlikeNodesOfOneNameMergeDifferentOnesConflict) {
  std::vector<Node> nodes;
  // a appears twice alike, so the second is dropped; b is a Fork once and a Union once, so both
  // stay.
  nodes.push_back(sql_node("a", "v", "first"));
  nodes.push_back(Node{NodeName("b"), Fork{}});
  nodes.push_back(sql_node("a", "v", "first"));
  nodes.push_back(Node{NodeName("b"), Union{}});
  TableBuilder tb{std::move(nodes), Table{}, NodeName("T")};
  // build() keeps nodes that conflict without complaint; the clone leaves tb for build_checked.
  std::vector<Node> built = tb.clone().build();
  ASSERT_EQ(built.size(), 4u);
  EXPECT_EQ(std::get<sql_value::SqlValueNode>(built[0].spec).sql_projection, "first");
  EXPECT_TRUE(std::holds_alternative<Fork>(built[1].spec));
  EXPECT_TRUE(std::holds_alternative<Union>(built[2].spec));
  EXPECT_EQ(built[3].name.view(), "T");
  // build_checked reports a conflict as an error carrying the conflicting name, here b.
  auto checked = std::move(tb).build_checked();
  ASSERT_FALSE(checked.ok());
  EXPECT_EQ(checked.error().view(), "b");
}

// The closing table is what the plan is built for: it stays, last, and an earlier node alike it
// gives way; an earlier node of its name that differs is a conflict, never dropped.
TEST(Build, ClosingTableStaysLastAndAnEarlierNodeOfItsNameMustBeAlike) {
  // The closing table also appears first in the node list, under its own name and alike it.
  Table closing{{ref("region", "region")}, {}};
  closing.table_operations.push_back(table_op::Filter{cond::True{}});
  std::vector<Node> nodes;
  nodes.push_back(Node{NodeName("revenue"), NodeSpec(Table(closing))});
  nodes.push_back(sql_node("region", "sales", "region"));
  // The earlier revenue node gives way to the closing table, which stays last.
  std::vector<Node> built = TableBuilder{std::move(nodes), closing, NodeName("revenue")}.build();
  ASSERT_EQ(built.size(), 2u);
  EXPECT_EQ(built[0].name.view(), "region");
  EXPECT_EQ(built[1].name.view(), "revenue");
  EXPECT_TRUE(std::holds_alternative<Table>(built[1].spec));

  std::vector<Node> differing;
  // A source node named revenue that differs from the closing table.
  differing.push_back(sql_node("revenue", "sales", "SUM(x)"));
  differing.push_back(sql_node("region", "sales", "region"));
  TableBuilder tb{std::move(differing), closing, NodeName("revenue")};
  // Both that node and the closing table stay, the table still last.
  built = tb.clone().build();
  ASSERT_EQ(built.size(), 3u);
  EXPECT_EQ(built[0].name.view(), "revenue");
  EXPECT_TRUE(std::holds_alternative<Table>(built[2].spec));
  // build_checked names revenue as the conflict.
  auto checked = std::move(tb).build_checked();
  ASSERT_FALSE(checked.ok());
  EXPECT_EQ(checked.error().view(), "revenue");
}

TEST(Build, CloneIsIndependent) {
  // One node a, then the Select from from_sources and a WithColumns step.
  TableBuilder tb = from_sources({sql_node("a", "v", "a")});
  tb.with_columns_in_place({{"b", Expression(expr::col("a"))}});
  // The copy must keep its own nodes and steps.
  const TableBuilder copy = tb.clone();
  const std::string before = golden(copy.clone().build());
  // Building consumes tb, and the copy's build output must not change.
  std::move(tb).build();
  EXPECT_EQ(golden(copy.clone().build()), before);
  EXPECT_EQ(copy.nodes.size(), 1u);
  EXPECT_EQ(copy.table.table_operations.size(), 2u);
  // The copy still holds the WithColumns step added before it was made.
  EXPECT_NE(before.find(R"("WithColumns":[["b",{"Value":{"Node":"a"}}]])"), std::string::npos);
}

TEST(Fork, ListsTheOutputColumnsAndKeepsTheSourceOpen) {
  TableBuilder tb{{}, Table{{ref("p", "x"), ref("p", "y")}, {}}, NodeName("T")};
  // After the Select, x is the only output.
  tb.select_in_place({"x"});
  // fork consumes the builder and keeps it whole as the fork's source.
  ForkBuilder<TableBuilder> fork = std::move(tb).fork();
  EXPECT_EQ(testing::normalise_ids(fork.fork_name.view()), "fork_@G1");
  EXPECT_TRUE(fork.branches.empty());
  // The fork spec lists each output column, read from the table T.
  EXPECT_EQ(fork.fork_spec.value_nodes, (std::vector<ValueNodeRef>{ref("T", "x")}));
  EXPECT_EQ(fork.source.table_name.view(), "T");
  // The source is left as it was: no node added and its one Select step kept.
  EXPECT_TRUE(fork.source.nodes.empty());
  EXPECT_EQ(fork.source.table.table_operations.size(), 1u);
}

TEST(Detach, NewPipelineReadsTheOldTablesOutputs) {
  TableBuilder tb = from_sources({sql_node("a", "v", "a"), sql_node("b", "v", "b"), sql_node("c", "v", "c")});
  tb.select_in_place({"a", "b"});
  const std::string old = tb.table_name.to_string();
  // detach starts a pipeline named sub whose table reads the old table's outputs a and b under the
  // old name.
  TableBuilder detached = std::move(tb).detach(NodeName("sub"));
  // Only the new table is built; the old nodes are not carried into the detached pipeline.
  EXPECT_EQ(golden(std::move(detached).build()),
            R"([{"name":"sub","spec":{"type":"Table","value_nodes":[["tbl_from_source_nodes_@G1","a"],["tbl_from_source_nodes_@G1","b"]],"table_operations":[]}}])");

  // Without a projecting step the inputs are passed through.
  TableBuilder plain{{sql_node("a", "v", "a")}, Table{{ref("a", "a")}, {}}, NodeName("T")};
  // With no Select or similar step, the new table keeps the old inputs, (a, a), rather than
  // references to T.
  EXPECT_EQ(std::move(plain).detach(NodeName("sub")).table.value_nodes, (std::vector<ValueNodeRef>{ref("a", "a")}));
}

// Copies of one pipeline joined together, and a source node of another pipeline reading the same
// column alike: each shared node is listed once and every reference names the one kept.
TEST(Build, SharedSubPipelinesAreListedOnce) {
  // base is cloned twice below, so its nodes and table reach the build through both sides.
  TableBuilder base = from_sources({sql_node("amount", "sales", "SUM(amount)"), sql_node("region", "sales", "region")});
  TableBuilder left = base.clone();
  // A group-by on one copy; its references without a node name point at base's table.
  left.group_by_in_place(GroupBy{{ValueNodeRef("region")}, {aggregation::Sum{ValueNodeRef("amount")}}, cond::True{}});
  std::vector<std::pair<Expression, Expression>> on;
  // Keys with no node names, written as the bare region.
  on.emplace_back(expr::col("region"), expr::col("region"));
  // The right side is a second copy of base, whose nodes and table already come in through the
  // group-by side.
  left.join_in_place(base.clone(), JoinMode::Inner, std::move(on), std::nullopt);
  // amt2 reads the same column, view, projection and type as amount, so it collapses into amount
  // and other reads (amount, amount).
  TableBuilder other{{sql_node("amt2", "sales", "SUM(amount)", "amount")}, Table{{ref("amt2", "amount")}, {}}, NodeName("other")};
  // A left join with no keys: other's amount clashes and becomes amount_right, a name the first
  // join already made.
  left.join_in_place(std::move(other), JoinMode::Left, {}, std::nullopt);

  // base's nodes and table appear once, the group-by comes before the table it reads, and the last
  // table lists amount_right twice.
  EXPECT_EQ(
      golden(std::move(left).build()),
      R"j([{"name":"amount","spec":{"type":"SqlValueNode","sql_projection":"SUM(amount)","data_view_name":"sales","data_type":"Float","column_name":null}},)j"
      R"j({"name":"region","spec":{"type":"SqlValueNode","sql_projection":"region","data_view_name":"sales","data_type":"Float","column_name":null}},)j"
      R"j({"name":"group_by@G1","spec":{"type":"GroupBy","attributes":[["tbl_from_source_nodes_@G2","region"]],)j"
      R"j("value_nodes":[{"Sum":["tbl_from_source_nodes_@G2","amount"]}],"filter":"True"}},)j"
      R"j({"name":"tbl_from_source_nodes_@G2","spec":{"type":"Table","value_nodes":["amount","region"],)j"
      R"j("table_operations":[{"Select":[["amount",{"Value":{"Node":"amount"}}],["region",{"Value":{"Node":"region"}}]]}]}},)j"
      R"j({"name":"table_@G3","spec":{"type":"Table","value_nodes":[["group_by@G1","region"],["group_by@G1","amount"]],"table_operations":[]}},)j"
      R"j({"name":"join_table_@G3_tbl_from_source_nodes_@G2@G4","spec":{"type":"Join","left":"table_@G3","right":"tbl_from_source_nodes_@G2","join_mode":"Inner",)j"
      R"j("join_on":[[{"Value":{"Node":"region"}},{"Value":{"Node":"region"}}]],"suffix":"_right","left_branch_name":null,"right_branch_name":null}},)j"
      R"j({"name":"join_table_@G3_tbl_from_source_nodes_@G2@G4_table@G5","spec":{"type":"Table","value_nodes":[)j"
      R"j(["join_table_@G3_tbl_from_source_nodes_@G2@G4","region"],["join_table_@G3_tbl_from_source_nodes_@G2@G4","amount"],)j"
      R"j(["join_table_@G3_tbl_from_source_nodes_@G2@G4","amount_right"],["join_table_@G3_tbl_from_source_nodes_@G2@G4","region_right"]],"table_operations":[]}},)j"
      R"j({"name":"other","spec":{"type":"Table","value_nodes":["amount"],"table_operations":[]}},)j"
      R"j({"name":"join_join_table_@G3_tbl_from_source_nodes_@G2@G4_table@G5_other@G6","spec":{"type":"Join",)j"
      R"j("left":"join_table_@G3_tbl_from_source_nodes_@G2@G4_table@G5","right":"other","join_mode":"Left","join_on":[],)j"
      R"j("suffix":"_right","left_branch_name":null,"right_branch_name":null}},)j"
      R"j({"name":"join_join_table_@G3_tbl_from_source_nodes_@G2@G4_table@G5_other@G6_table@G7","spec":{"type":"Table","value_nodes":[)j"
      R"j(["join_join_table_@G3_tbl_from_source_nodes_@G2@G4_table@G5_other@G6","region"],["join_join_table_@G3_tbl_from_source_nodes_@G2@G4_table@G5_other@G6","amount"],)j"
      R"j(["join_join_table_@G3_tbl_from_source_nodes_@G2@G4_table@G5_other@G6","amount_right"],["join_join_table_@G3_tbl_from_source_nodes_@G2@G4_table@G5_other@G6","region_right"],)j"
      R"j(["join_join_table_@G3_tbl_from_source_nodes_@G2@G4_table@G5_other@G6","amount_right"]],"table_operations":[]}}])j");
}

// Re-pointing reaches references at any depth without exhausting the stack.
TEST(Build, RepointsReferencesInDeeplyNestedExpressions) {
  // Deep enough that a recursive walk would risk exhausting the stack.
  constexpr int kDepth = 100'000;
  Expression deep = col("p2", "price");
  for (int i = 0; i < kDepth; ++i) {
    // Each step wraps the previous expression as the left operand, so (p2, price) ends up at the
    // bottom.
    deep = voram_client::expr::BinaryExpression{BinaryOperator::Add, std::move(deep), int_lit(1)};
  }
  std::vector<Node> nodes;
  nodes.push_back(sql_node("price", "sales", "price"));
  nodes.push_back(sql_node("p2", "sales", "price", "price"));
  // No inputs, so the only reference to p2 is inside the expression.
  TableBuilder tb{std::move(nodes), Table{{}, {}}, NodeName("T")};
  tb.with_columns_in_place({{"x", std::move(deep)}});
  const std::vector<Node> built = std::move(tb).build();
  // p2 collapsed into price, leaving price and T.
  ASSERT_EQ(built.size(), 2u);
  const auto& step = std::get<table_op::WithColumns>(std::get<Table>(built[1].spec).table_operations[0]);
  const Expression* e = &step.columns[0].second;
  while (const auto* b = std::get_if<voram_client::expr::BinaryExpression>(e)) e = b->left.get();
  // The leaf now reads (price, price).
  EXPECT_EQ(std::get<literal::Node>(std::get<voram_client::expr::Value>(*e).value).column, ref("price", "price"));
}

}  // namespace
}  // namespace voram_client::dsl
