// Unpivots under construction: settings recorded as references, and the unpivot node put into the
// pipeline behind the input's table.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dsl_test_util.hpp"
#include "voram_client/dsl/builder.hpp"
#include "voram_client/dsl/unpivot.hpp"

namespace voram_client::dsl {
namespace {

using table_ops::TableBuilder;
using testing::golden;

// A pipeline with one finished node and an open table "T" over (p, a) and (p, b) with one step.
TableBuilder input_pipeline() {
  // The pipeline's source columns are p.a and p.b, and its table is named T; the Select in the
  // golden text is that table's step.
  TableBuilder tb = Builder{}.with_source_columns({ValueNodeRef(NodeName("p"), ColumnName("a")),
                                                   ValueNodeRef(NodeName("p"), ColumnName("b"))})
                        .to_table_named(NodeName("T"));
  // A finished node sits ahead of the table so that the placement of the unpivot in the list is
  // visible.
  tb.nodes.push_back(Node{NodeName("first"), NodeSpec(Table{}), std::nullopt});
  return tb;
}

std::vector<std::string> texts(const std::vector<ValueNodeRef>& refs) {
  std::vector<std::string> out;
  for (const ValueNodeRef& r : refs) out.push_back(r.node.to_string() + "." + r.column.to_string());
  return out;
}

TEST(UnPivotBuilder, IntoTablePutsTheUnpivotBeforeTheInputTable) {
  // Names are drawn in this order, the unpivot first and then the new table; a third draw would
  // fail the test.
  testing::ScriptedWords words(testing::ScriptedWords::spelling({"Unpivot", "NewTabl"}));
  UnPivotBuilder u(input_pipeline());
  // Settings name columns plainly but are recorded as references into T, as in ["T","a"] of the
  // golden text.
  u.add_retained_column("a");
  u.add_column_mapping("a", "v");
  u.add_column_mapping_by_type({"a", "b"}, DataType::Float, "w");
  u.spec.index_name = ColumnName("i");
  TableBuilder out = std::move(u).into_table();
  EXPECT_EQ(out.table_name.view(), "table_@NewTabl");
  EXPECT_TRUE(out.table.table_operations.empty());
  // The new table reads the unpivot's outputs: retained a, targets v and w, then the index i.
  EXPECT_EQ(texts(out.table.value_nodes),
            (std::vector<std::string>{"unpivot_@Unpivot.a", "unpivot_@Unpivot.v", "unpivot_@Unpivot.w",
                                      "unpivot_@Unpivot.i"}));
  std::vector<Node> nodes = std::move(out).build();
  // The node list is first, the unpivot, the input table T, and then the new open table.
  EXPECT_EQ(golden(nodes),
            R"([{"name":"first","spec":{"type":"Table","value_nodes":[],"table_operations":[]}},)"
            R"({"name":"unpivot_@G1","spec":{"type":"Unpivot","retained_columns":[["T","a"]],)"
            R"("column_mappings":[{"source":{"ByName":["T","a"]},"target_column":"v"},)"
            R"({"source":{"ByDataType":{"data_type":"Float","potential_sources":[["T","a"],["T","b"]]}},"target_column":"w"}],)"
            R"("write_unpivoted_column_name":null,"write_unpivoted_column_type":null,"attribute_index_name":null,"index_name":"i"}},)"
            R"({"name":"T","spec":{"type":"Table","value_nodes":[["p","a"],["p","b"]],)"
            R"("table_operations":[{"Select":[["a",{"Value":{"Node":"a"}}],["b",{"Value":{"Node":"b"}}]]}]}},)"
            R"({"name":"table_@G2","spec":{"type":"Table","value_nodes":[["unpivot_@G1","a"],["unpivot_@G1","v"],)"
            R"(["unpivot_@G1","w"],["unpivot_@G1","i"]],"table_operations":[]}}])");
}

TEST(UnPivotBuilder, NothingSetGivesAnEmptyUnpivotAndAnEmptyTable) {
  TableBuilder out = UnPivotBuilder(input_pipeline()).into_table();
  // The three nodes are first, the unpivot and T; the new table is still open and therefore not in
  // the list.
  ASSERT_EQ(out.nodes.size(), 3u);
  const auto& spec = std::get<Unpivot>(out.nodes[1].spec);
  EXPECT_TRUE(spec.retained_columns.empty() && spec.column_mappings.empty());
  EXPECT_FALSE(spec.write_unpivoted_column_name || spec.write_unpivoted_column_type || spec.attribute_index_name ||
               spec.index_name);
  EXPECT_EQ(out.nodes[2].name.view(), "T");
  EXPECT_TRUE(out.table.value_nodes.empty());
}

TEST(UnpivotOutputs, RetainedRepeatsKeptTargetsOnceInByteOrderThenMetadata) {
  Unpivot spec;
  for (const char* c : {"x", "b", "x"}) spec.retained_columns.emplace_back(c);
  for (const char* target : {"b", "a", "B", "b", "ab", "a"}) {
    spec.column_mappings.push_back(ColumnMapping{column_mapping_source::ByName{ValueNodeRef("s")}, ColumnName(target)});
  }
  spec.attribute_index_name = ColumnName("attr");
  spec.write_unpivoted_column_type = ColumnName("type");
  spec.write_unpivoted_column_name = ColumnName("name");
  // Retained columns keep their order and repeats (x, b, x); the targets b, a, B, b, ab, a appear
  // once each in byte order, B, a, ab, b, because uppercase sorts before lowercase; then come
  // name, type and attr.
  EXPECT_EQ(texts(unpivot_outputs(spec, NodeName("U"))),
            (std::vector<std::string>{"U.x", "U.b", "U.x", "U.B", "U.a", "U.ab", "U.b", "U.name", "U.type", "U.attr"}));
}

}  // namespace
}  // namespace voram_client::dsl
