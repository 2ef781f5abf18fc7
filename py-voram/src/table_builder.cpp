#include "table_builder.hpp"

#include <string_view>

#include "binding/entry.hpp"
#include "models.hpp"
#include "unavailable.hpp"

namespace voram_py {

using vpy::PyResult;
using vpy::Ref;

namespace {

PyResult<Ref> table_builder_new(PyTypeObject*, const vpy::CallArgs& call) {
  static constexpr vpy::Params<1> params{"TableBuilder.__new__()", {"source_nodes"}};
  VPY_TRY(params.bind(call));
  return not_yet_available("TableBuilder");
}

const PyType_Slot table_builder_slots[] = {VPY_SLOT(Py_tp_new, &vpy::new_slot<table_builder_new>)};

}  // namespace

const vpy::ClassDef& PyTableBuilder::class_def() {
  static const vpy::ClassDef def{
      .name = "TableBuilder",
      .doc = "TableBuilder(source_nodes)\n--\n\nMain Python table builder with state management",
      .slots = table_builder_slots,
  };
  return def;
}

const vpy::ClassDef& PyForkContext::class_def() {
  static const vpy::ClassDef def{.name = "ForkContext", .doc = "Context for fork operations"};
  return def;
}

const vpy::ClassDef& PyForkBranchBuilder::class_def() {
  static const vpy::ClassDef def{.name = "ForkBranchBuilder", .doc = "Fork branch builder with full TableOps capabilities"};
  return def;
}

const vpy::ClassDef& PyPartitionContext::class_def() {
  static const vpy::ClassDef def{.name = "PartitionContext", .doc = "Context for partition operations"};
  return def;
}

const vpy::ClassDef& PyPartitionBranchBuilder::class_def() {
  static const vpy::ClassDef def{.name = "PartitionBranchBuilder", .doc = "Branch builder with full TableOps capabilities"};
  return def;
}

const vpy::ClassDef& PyBreakdownBuilder::class_def() {
  static const vpy::ClassDef def{.name = "BreakdownBuilder", .doc = "Python wrapper for BreakdownBuilder"};
  return def;
}

const vpy::ClassDef& PyUnpivotBuilder::class_def() {
  static const vpy::ClassDef def{
      .name = "UnpivotBuilder",
      .doc = "Python wrapper for UnPivotBuilder\n\nTransforms wide format data to long format by converting columns to rows.",
  };
  return def;
}

const vpy::ClassDef& PySqlValueNode::class_def() {
  static const vpy::ClassDef def{.name = "SqlValueNode"};
  return def;
}

const vpy::ClassDef& PyHttpValueNode::class_def() {
  static const vpy::ClassDef def{.name = "HttpValueNode"};
  return def;
}

// ---------------------------------------------------------------------------------------------
// SourceNode and its variant classes

namespace {

template <class Variant>
PyResult<Ref> variant_class() {
  return Ref::borrow(reinterpret_cast<PyObject*>(vpy::PyClass<Variant>::type()));
}

PyResult<Ref> match_args() {
  Ref field = vpy::make_str("_0");
  return vpy::checked(PyTuple_Pack(1, field.get()));
}

// `Variant(_0)`: a new variant object holding a copy of the holder's content.
template <class Variant, class Holder>
PyResult<Ref> variant_new(PyTypeObject* type, const vpy::CallArgs& call) {
  static const std::string description = std::string(Variant::class_def().name) + ".__new__()";
  static const vpy::Params<1> params{description, {"_0"}};
  auto args = VPY_TRY(params.bind(call));
  Holder holder = VPY_TRY(args.template get<vpy::CopyOf<Holder>>(0));
  return vpy::PyClass<Variant>::wrap_as(type, SourceNode{std::move(holder)});
}

PyTypeObject* source_node_type() { return vpy::PyClass<SourceNode>::type(); }

const vpy::ClassAttr source_node_attributes[] = {
    {"SqlNode", &variant_class<SourceNode_SqlNode>},
    {"HttpNode", &variant_class<SourceNode_HttpNode>},
};
const vpy::ClassAttr variant_attributes[] = {{"__match_args__", &match_args}};
const PyType_Slot sql_node_slots[] = {
    VPY_SLOT(Py_tp_new, (&vpy::new_slot<variant_new<SourceNode_SqlNode, PySqlValueNode>>))};
const PyType_Slot http_node_slots[] = {
    VPY_SLOT(Py_tp_new, (&vpy::new_slot<variant_new<SourceNode_HttpNode, PyHttpValueNode>>))};

}  // namespace

const vpy::ClassDef& SourceNode::class_def() {
  static const vpy::ClassDef def{.name = "SourceNode", .subclassable = true, .attributes = source_node_attributes};
  return def;
}

const vpy::ClassDef& SourceNode_SqlNode::class_def() {
  static const vpy::ClassDef def{
      .name = "SourceNode_SqlNode",
      .doc = "SourceNode_SqlNode(_0)\n--\n\n",
      .base = &source_node_type,
      .slots = sql_node_slots,
      .attributes = variant_attributes,
  };
  return def;
}

const vpy::ClassDef& SourceNode_HttpNode::class_def() {
  static const vpy::ClassDef def{
      .name = "SourceNode_HttpNode",
      .doc = "SourceNode_HttpNode(_0)\n--\n\n",
      .base = &source_node_type,
      .slots = http_node_slots,
      .attributes = variant_attributes,
  };
  return def;
}

// ---------------------------------------------------------------------------------------------
// Module functions

PyResult<Ref> sql_column(PyObject*, const vpy::CallArgs& call) {
  static constexpr vpy::Params<4> params{"sql_column()", {"name", "data_type", "data_view", "sql_projection"}};
  auto args = VPY_TRY(params.bind(call));
  VPY_TRY(args.get<std::string_view>(0));
  VPY_TRY(extract_data_type(args.raw(1)));
  VPY_TRY(args.get<std::string_view>(2));
  VPY_TRY(args.get<std::string_view>(3));
  return not_yet_available("sql_column()");
}

PyResult<Ref> http_column(PyObject*, const vpy::CallArgs& call) {
  static constexpr vpy::Params<4> params{"http_column()", {"name", "data_type", "data_view", "params"}};
  VPY_TRY(params.bind(call));
  return not_yet_available("http_column()");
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
