#include "table_builder.hpp"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "binding/entry.hpp"
#include "models.hpp"
#include "pipeline_methods.hpp"
#include "table_args.hpp"
#include "table_ops.hpp"
#include "unavailable.hpp"
#include "voram_client/dsl/builder.hpp"
#include "voram_client/node_serialization.hpp"

namespace voram_py {

namespace vc = voram_client;
namespace dsl = voram_client::dsl;
using vpy::PyResult;
using vpy::Ref;

namespace {

using TableBuilderClass = vpy::PyClass<PyTableBuilder>;

// A TableBuilder always holds its pipeline: there is no state in which it refuses an operation.
struct TableBuilderHolder {
  using Class = PyTableBuilder;
  static constexpr std::string_view kName = "TableBuilder";
  static PyResult<Pipeline*> pipeline(PyTableBuilder& v) { return &v.pipeline; }
  static PyResult<const Pipeline*> pipeline(const PyTableBuilder& v) { return &v.pipeline; }
};

// ---------------------------------------------------------------------------------------------
// Construction

// One entry and one column mapping per source column, in the given order.
void add_source(dsl::Builder& builder, SourceNode source) {
  if (auto* sql = std::get_if<PySqlValueNode>(&source.node)) {
    vc::NodeName name(sql->name);
    vc::ColumnName column = vc::ColumnName::from_node_name(name);
    sql->node.column_name = column;
    builder.source_node_entries.emplace_back(vc::ValueNodeRef(name, column), vc::into_node(std::move(sql->node), name));
    builder.column_mappings.push_back(dsl::dsl::ColMapping{column, column});
    return;
  }
  auto& http = std::get<PyHttpValueNode>(source.node);
  vc::NodeName name(http.name);
  vc::ColumnName column = http.node.column_name;
  builder.source_node_entries.emplace_back(vc::ValueNodeRef(name, column), vc::into_node(std::move(http.node), name));
  builder.column_mappings.push_back(dsl::dsl::ColMapping{column, column});
}

PyResult<Ref> table_builder_new(PyTypeObject* type, const vpy::CallArgs& call) {
  static constexpr vpy::Params<1> params{"TableBuilder.__new__()", {"source_nodes"}};
  auto args = VPY_TRY(params.bind(call));
  std::vector<SourceNode> sources = VPY_TRY(args.get<std::vector<vpy::CopyOf<SourceNode>>>(0));
  dsl::Builder builder;
  builder.source_node_entries.reserve(sources.size());
  builder.column_mappings.reserve(sources.size());
  for (SourceNode& source : sources) add_source(builder, std::move(source));
  return TableBuilderClass::wrap_as(type, PyTableBuilder{std::move(builder).to_table()});
}

// ---------------------------------------------------------------------------------------------
// Structural operations

PyResult<Ref> fork(PyObject* self) {
  auto guard = VPY_TRY(TableBuilderClass::exclusive(self));
  Pipeline taken = take_pipeline(guard->pipeline);
  ParentBuilder parent{ParentBuilder::Kind::TableBuilder, Ref::borrow(self)};
  return vpy::PyClass<PyForkContext>::wrap(PyForkContext{std::move(parent), std::move(taken).fork()});
}

PyResult<Ref> partition(PyObject* self) {
  auto guard = VPY_TRY(TableBuilderClass::exclusive(self));
  Pipeline taken = take_pipeline(guard->pipeline);
  vc::NodeName subset_name(dsl::gen_rand_id("partition_"));
  vc::Fork spec{taken.outputs()};
  ParentBuilder parent{ParentBuilder::Kind::TableBuilder, Ref::borrow(self)};
  dsl::SubsetBuilder<Pipeline> subset{{}, std::move(taken), std::move(spec), {}, std::move(subset_name)};
  return vpy::PyClass<PyPartitionContext>::wrap(PyPartitionContext{std::move(parent), std::move(subset)});
}

PyResult<Ref> unpivot_builder(PyObject* self) {
  VPY_TRY(TableBuilderClass::exclusive(self));
  return not_yet_available("TableBuilder.unpivot_builder()");
}

PyResult<Ref> detach(PyObject* self, const vpy::CallArgs& call) {
  static constexpr vpy::Params<1> params{"TableBuilder.detach()", {"new_table_name"}};
  auto args = VPY_TRY(params.bind(call));
  auto guard = VPY_TRY(TableBuilderClass::exclusive(self));
  std::string_view name = VPY_TRY(args.get<std::string_view>(0));
  Pipeline taken = take_pipeline(guard->pipeline);
  guard->pipeline = std::move(taken).detach(vc::NodeName(name));
  return Ref::borrow(self);
}

PyResult<Ref> set_table_name(PyObject* self, const vpy::CallArgs& call) {
  static constexpr vpy::Params<1> params{"TableBuilder.set_table_name()", {"name"}};
  auto args = VPY_TRY(params.bind(call));
  auto guard = VPY_TRY(TableBuilderClass::exclusive(self));
  std::string_view name = VPY_TRY(args.get<std::string_view>(0));
  Pipeline taken = take_pipeline(guard->pipeline);
  taken.table_name = vc::NodeName(name);
  guard->pipeline = std::move(taken);
  return Ref::borrow(self);
}

PyResult<Ref> union_(PyObject*, const vpy::CallArgs& call) {
  static constexpr vpy::Params<1> params{"TableBuilder.union()", {"table_builders"}};
  auto args = VPY_TRY(params.bind(call));
  std::vector<PyTableBuilder> builders = VPY_TRY(args.get<std::vector<vpy::CopyOf<PyTableBuilder>>>(0));
  std::vector<Pipeline> pipelines;
  pipelines.reserve(builders.size());
  for (PyTableBuilder& builder : builders) pipelines.push_back(std::move(builder.pipeline));
  return TableBuilderClass::wrap(PyTableBuilder{Pipeline::union_(std::move(pipelines))});
}

PyResult<Ref> build_json(PyObject* self) {
  auto guard = VPY_TRY(TableBuilderClass::exclusive(self));
  std::vector<vc::Node> nodes = guard->pipeline.clone().build();
  auto text = vc::write_node_list(nodes, vc::json::Style::Indented);
  if (!text) return vpy::raise(PyExc_Exception, text.error());
  return vpy::make_str(*text);
}

namespace pm = pipeline_methods;
using H = TableBuilderHolder;

PyMethodDef table_builder_methods[] = {
    VPY_FASTCALL("filter", pm::filter<H>, pm::kFilterDoc),
    VPY_FASTCALL("sort", pm::sort<H>, pm::kSortDoc),
    VPY_FASTCALL("limit", pm::limit<H>, pm::kLimitDoc),
    VPY_FASTCALL("offset", pm::offset<H>, pm::kOffsetDoc),
    VPY_FASTCALL("offset_limit", pm::offset_limit<H>, pm::kOffsetLimitDoc),
    VPY_FASTCALL("drop", pm::drop<H>, pm::kDropDoc),
    VPY_FASTCALL("with_column", pm::with_column<H>, pm::kWithColumnDoc),
    VPY_FASTCALL("with_row_number", pm::with_row_number<H>, pm::kWithRowNumberDoc),
    VPY_FASTCALL("rename", pm::rename<H>, pm::kRenameDoc),
    VPY_FASTCALL("rename_multiple", pm::rename_multiple<H>, pm::kRenameMultipleDoc),
    VPY_FASTCALL("select_columns", pm::select_columns<H>, pm::kSelectColumnsDoc),
    VPY_FASTCALL("select", pm::select<H>, pm::kSelectDoc),
    VPY_FASTCALL("join", pm::join<H>, pm::kJoinDoc),
    VPY_FASTCALL("with_columns_from", pm::with_columns_from<H>, pm::kWithColumnsFromDoc),
    VPY_FASTCALL("group_by", pm::group_by<H>, pm::kGroupByDoc),
    VPY_NOARGS("partition", partition, "partition($self)\n--\n\n"),
    VPY_NOARGS("fork", fork, "fork($self)\n--\n\n"),
    VPY_FASTCALL("breakdown", pm::breakdown<H>, kBreakdownDoc),
    VPY_NOARGS("unpivot_builder", unpivot_builder,
               "unpivot_builder($self)\n--\n\n"
               "Create an unpivot operation builder\n"
               "\n"
               "The pipeline moves into the returned UnpivotBuilder; its `into_table` gives the result."),
    VPY_NOARGS("list_current_columns", pm::list_current_columns<H>, pm::kListCurrentColumnsDoc),
    VPY_NOARGS("current_table_name", pm::current_table_name<H>, pm::kCurrentTableNameDoc),
    VPY_FASTCALL("detach", detach,
                 "detach($self, new_table_name)\n--\n\n"
                 "Detach the current table into an independent subquery\n"
                 "\n"
                 "The builder then holds only a table named `new_table_name` that reads the current\n"
                 "output columns; the nodes built so far are left out of its plan."),
    VPY_FASTCALL("set_table_name", set_table_name,
                 "set_table_name($self, name)\n--\n\n"
                 "Set the name of the table\n"
                 "\n"
                 "The current table's node will bear `name` in the built plan."),
    VPY_NOARGS("build_json", build_json, "build_json($self)\n--\n\n"),
    {"union", VPY_FN_CAST(&vpy::fastcall<union_>), METH_FASTCALL | METH_KEYWORDS | METH_STATIC,
     "union(table_builders)\n--\n\n"
     "Create a union of multiple TableBuilders\n"
     "\n"
     "The given builders are copied and stay as they are; the result stacks their rows."},
    // `execute` follows here, made by the engine client.
    {nullptr, nullptr, 0, nullptr},
};

const PyType_Slot table_builder_slots[] = {VPY_SLOT(Py_tp_new, &vpy::new_slot<table_builder_new>)};

}  // namespace

const char* const kBreakdownDoc =
    "breakdown($self, breakdown_name, grouping_keys, aggregations, filter=None, level_operations=None, "
    "node_id_separator=None)\n--\n\n"
    "Create a breakdown operation\n"
    "\n"
    "# Arguments\n"
    "* `breakdown_name` - The name of the result table\n"
    "* `grouping_keys` - The grouping columns, outermost level first\n"
    "* `aggregations` - A list of (column, aggregation) tuples: sum, avg, median or unique\n"
    "* `filter` - An optional Expression keeping the rows it holds for\n"
    "* `level_operations` - Optional sort, filter and limit operations for chosen levels\n"
    "* `node_id_separator` - Between the parts of a node id (\":\" when omitted)";

Pipeline take_pipeline(Pipeline& slot) { return std::exchange(slot, Pipeline{}); }

const vpy::ClassDef& PyTableBuilder::class_def() {
  static const vpy::ClassDef def{
      .name = "TableBuilder",
      .doc = "TableBuilder(source_nodes)\n--\n\nMain Python table builder with state management",
      .methods = table_builder_methods,
      .slots = table_builder_slots,
  };
  return def;
}

PyResult<Ref> execute_nodes(PyObject*, const vpy::CallArgs& call) {
  static constexpr vpy::Params<7> params{
      "execute_nodes()",
      {"nodes_json", "target_node_name", "params", "config", "output_format", "output", "api_token"},
      2};
  VPY_TRY(params.bind(call));
  return not_yet_available("execute_nodes()");
}

}  // namespace voram_py
