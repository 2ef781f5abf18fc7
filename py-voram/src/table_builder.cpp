/*
 * Defines the Python TableBuilder class. The constructor turns a list of source columns into a
 * dsl::Builder, with one node entry and one identity column mapping per column, and stores the
 * resulting Pipeline. TableBuilderHolder adapts the class for the shared pipeline methods in
 * VORAM_PIPELINE_METHODS. union combines copies of several builders into a new one. build_plan
 * builds the node list from a clone, so build_json can be called on a builder without using up its
 * pipeline.
 */
#include "table_builder.hpp"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "binding/entry.hpp"
#include "execution.hpp"
#include "models.hpp"
#include "pipeline_methods.hpp"
#include "table_args.hpp"
#include "table_ops.hpp"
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
  static constexpr ParentBuilder::Kind kParent = ParentBuilder::Kind::TableBuilder;
  // The slot and both pipeline overloads return the builder's own pipeline. The PyResult forms
  // never carry an error for this class.
  static Pipeline* slot(PyTableBuilder& v) { return &v.pipeline; }
  static PyResult<Pipeline*> pipeline(PyTableBuilder& v) { return &v.pipeline; }
  static PyResult<const Pipeline*> pipeline(const PyTableBuilder& v) { return &v.pipeline; }
};

// ---------------------------------------------------------------------------------------------
// Construction

// One entry and one column mapping per source column, in the given order.
void add_source(dsl::Builder& builder, SourceNode source) {
  if (auto* sql = std::get_if<PySqlValueNode>(&source.node)) {
    // For SQL, the column name is derived again from the node name and written over the one stored
    // in the node. Example: a column named "price" gives the entry reference ("price", column) and
    // the mapping column -> column.
    vc::NodeName name(sql->name);
    vc::ColumnName column = vc::ColumnName::from_node_name(name);
    sql->node.column_name = column;
    // `column` was copied into the node before this line, so moving the node here leaves `column`
    // usable for the mapping.
    builder.source_node_entries.emplace_back(vc::ValueNodeRef(name, column), vc::into_node(std::move(sql->node), name));
    builder.column_mappings.push_back(dsl::dsl::ColMapping{column, column});
    return;
  }
  auto& http = std::get<PyHttpValueNode>(source.node);
  vc::NodeName name(http.name);
  // HTTP columns keep the column name already stored in their node.
  vc::ColumnName column = http.node.column_name;
  builder.source_node_entries.emplace_back(vc::ValueNodeRef(name, column), vc::into_node(std::move(http.node), name));
  builder.column_mappings.push_back(dsl::dsl::ColMapping{column, column});
}

PyResult<Ref> table_builder_new(PyTypeObject* type, const vpy::CallArgs& call) {
  static constexpr vpy::Params<1> params{"TableBuilder.__new__()", {"source_nodes"}};
  auto args = VPY_TRY(params.bind(call));
  // Each SourceNode is copied, so the Python column objects are unchanged and can be passed to
  // other builders.
  std::vector<SourceNode> sources = VPY_TRY(args.get<std::vector<vpy::CopyOf<SourceNode>>>(0));
  dsl::Builder builder;
  builder.source_node_entries.reserve(sources.size());
  builder.column_mappings.reserve(sources.size());
  // Entries and mappings follow the order of the list; an empty list gives a builder with no
  // sources.
  for (SourceNode& source : sources) add_source(builder, std::move(source));
  // wrap_as builds the object as the type passed to __new__.
  return TableBuilderClass::wrap_as(type, PyTableBuilder{std::move(builder).to_table()});
}

// ---------------------------------------------------------------------------------------------
// Structural operations

PyResult<Ref> union_(PyObject*, const vpy::CallArgs& call) {
  static constexpr vpy::Params<1> params{"TableBuilder.union()", {"table_builders"}};
  auto args = VPY_TRY(params.bind(call));
  // The builders are copied, so each pipeline can be moved into the union without touching the
  // Python objects passed in.
  std::vector<PyTableBuilder> builders = VPY_TRY(args.get<std::vector<vpy::CopyOf<PyTableBuilder>>>(0));
  std::vector<Pipeline> pipelines;
  pipelines.reserve(builders.size());
  for (PyTableBuilder& builder : builders) pipelines.push_back(std::move(builder.pipeline));
  return TableBuilderClass::wrap(PyTableBuilder{Pipeline::union_(std::move(pipelines))});
}

PyResult<Ref> build_json(PyObject* self) {
  // The builder is held exclusively while the plan is built; the pipeline itself is left as it
  // was.
  auto guard = VPY_TRY(TableBuilderClass::exclusive(self));
  std::vector<vc::Node> nodes = VPY_TRY(build_plan(guard->pipeline));
  auto text = vc::write_node_list(nodes, vc::json::Style::Indented);
  // A serialization failure is raised as a plain Exception that carries the writer's message.
  if (!text) return vpy::raise(PyExc_Exception, text.error());
  return vpy::make_str(*text);
}

using H = TableBuilderHolder;

// Entries are null-terminated, as CPython requires. union is METH_STATIC, so it is called on the
// class, as TableBuilder.union([a, b]).
PyMethodDef table_builder_methods[] = {
    VORAM_PIPELINE_METHODS(H),
    VPY_NOARGS("build_json", build_json, "build_json($self)\n--\n\n"),
    {"union", VPY_FN_CAST(&vpy::fastcall<union_>), METH_FASTCALL | METH_KEYWORDS | METH_STATIC,
     "union(table_builders)\n--\n\n"
     "Create a union of multiple TableBuilders\n"
     "\n"
     "The given builders are copied and stay as they are; the result stacks their rows."},
    VPY_FASTCALL("execute", table_builder_execute, kExecuteDoc),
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

// The slot is left holding a default-constructed Pipeline, and the caller owns the old one.
Pipeline take_pipeline(Pipeline& slot) { return std::exchange(slot, Pipeline{}); }

PyResult<std::vector<vc::Node>> build_plan(const Pipeline& pipeline) {
  // build_checked is called on a clone, so the const pipeline can be built again later. Example:
  // two nodes both named "price" give the ValueError "Two different nodes of the plan are named
  // 'price'".
  auto nodes = pipeline.clone().build_checked();
  if (!nodes) {
    return vpy::raise(PyExc_ValueError, "Two different nodes of the plan are named '" + nodes.error().to_string() +
                                            "': give one of them another name");
  }
  return std::move(nodes).value();
}

// No subclassable flag is set here, unlike SourceNode.
const vpy::ClassDef& PyTableBuilder::class_def() {
  static const vpy::ClassDef def{
      .name = "TableBuilder",
      .doc = "TableBuilder(source_nodes)\n--\n\nMain Python table builder with state management",
      .methods = table_builder_methods,
      .slots = table_builder_slots,
  };
  return def;
}

}  // namespace voram_py
