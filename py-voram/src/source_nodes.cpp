// Source columns: the enumeration SourceNode with its variant classes, the holder classes
// SqlValueNode and HttpValueNode, and the module functions sql_column and http_column.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "binding/entry.hpp"
#include "json_convert.hpp"
#include "models.hpp"
#include "table_builder.hpp"
#include "voram_py_core/source_text.hpp"

namespace voram_py {

namespace vc = voram_client;
using vpy::PyResult;
using vpy::Ref;

const vpy::ClassDef& PySqlValueNode::class_def() {
  // Only the name is set: no methods, slots or attributes are given to this holder class.
  static const vpy::ClassDef def{.name = "SqlValueNode"};
  return def;
}

const vpy::ClassDef& PyHttpValueNode::class_def() {
  // Like SqlValueNode, only the name is set.
  static const vpy::ClassDef def{.name = "HttpValueNode"};
  return def;
}

namespace {

// ---------------------------------------------------------------------------------------------
// SourceNode: name, to_dict, repr

const std::string& holder_name(const SourceNode& source) {
  // Works for either alternative because both holders have a string member `name`. The returned
  // reference points into `source`, so it stays valid only while the caller keeps that handle.
  return std::visit([](const auto& holder) -> const std::string& { return holder.name; }, source.node);
}

PyResult<Ref> source_name(PyObject* self) {
  auto source = VPY_TRY(vpy::PyClass<SourceNode>::shared(self));
  return vpy::make_str(holder_name(*source));
}

PyResult<void> set_item(PyObject* dict, const char* key, Ref value) {
  return vpy::checked_status(PyDict_SetItemString(dict, key, value.get()));
}

// For each entry, the value is converted before its key. Any failure returns at once, and the
// partly filled dict is released with its Ref.
PyResult<Ref> params_dict(const vc::http_value::Params& params) {
  Ref dict = VPY_TRY(vpy::checked(PyDict_New()));
  for (const auto& [key, value] : params) {
    Ref converted = VPY_TRY(json_convert::json_value_to_python(value));
    Ref k = VPY_TRY(vpy::checked(PyUnicode_FromStringAndSize(key.data(), static_cast<Py_ssize_t>(key.size()))));
    VPY_TRY(vpy::checked_status(PyDict_SetItem(dict.get(), k.get(), converted.get())));
  }
  return dict;
}

template <class Holder>
PyResult<void> common_entries(PyObject* dict, const char* type, const Holder& holder) {
  VPY_TRY(set_item(dict, "type", vpy::make_str(type)));
  VPY_TRY(set_item(dict, "name", vpy::make_str(holder.name)));
  VPY_TRY(set_item(dict, "data_type", vpy::make_str(vc::variant_name(holder.node.data_type))));
  return set_item(dict, "data_view", vpy::make_str(holder.node.data_view_name.view()));
}

PyResult<Ref> source_to_dict(PyObject* self) {
  auto source = VPY_TRY(vpy::PyClass<SourceNode>::shared(self));
  Ref dict = VPY_TRY(vpy::checked(PyDict_New()));
  // The node has two alternatives, so anything that is not SQL is read as HTTP below.
  if (const auto* sql = std::get_if<PySqlValueNode>(&source->node)) {
    VPY_TRY(common_entries(dict.get(), "sql", *sql));
    VPY_TRY(set_item(dict.get(), "sql_projection", vpy::make_str(sql->node.sql_projection)));
  } else {
    const auto& http = std::get<PyHttpValueNode>(source->node);
    VPY_TRY(common_entries(dict.get(), "http", http));
    // The params dict is built in full before it is stored; a failure inside it skips the insert.
    VPY_TRY(set_item(dict.get(), "params", VPY_TRY(params_dict(http.node.params))));
  }
  return dict;
}

PyResult<Ref> source_repr(PyObject* self) {
  auto source = VPY_TRY(vpy::PyClass<SourceNode>::shared(self));
  if (const auto* sql = std::get_if<PySqlValueNode>(&source->node)) {
    // The repr text is built by the core formatters from the same fields that to_dict reports.
    return vpy::make_str(voram_py_core::sql_column_repr(sql->name, sql->node.data_type, sql->node.data_view_name.view(),
                                                        sql->node.sql_projection));
  }
  const auto& http = std::get<PyHttpValueNode>(source->node);
  return vpy::make_str(voram_py_core::http_column_repr(http.name, http.node.data_type, http.node.data_view_name.view(),
                                                       http.node.params));
}

// The docstrings start with a "name($self)\n--\n\n" line, which CPython reads as the text
// signature. The table ends with a null sentinel.
PyMethodDef source_node_methods[] = {
    VPY_NOARGS("name", source_name, "name($self)\n--\n\n"),
    VPY_NOARGS("to_dict", source_to_dict,
               "to_dict($self)\n--\n\n"
               "Returns a dictionary representation of the column for inspection and testing.\n"
               "\n"
               "For SQL columns:\n"
               "    {\"type\": \"sql\", \"name\": str, \"data_type\": str, \"data_view\": str, \"sql_projection\": str}\n"
               "\n"
               "For HTTP columns:\n"
               "    {\"type\": \"http\", \"name\": str, \"data_type\": str, \"data_view\": str, \"params\": dict}"),
    {nullptr, nullptr, 0, nullptr},
};

// ---------------------------------------------------------------------------------------------
// The variant classes

template <class Variant>
PyResult<Ref> variant_class() {
  // Exposed on SourceNode as the attributes SqlNode and HttpNode, so Python code can write
  // SourceNode.SqlNode.
  return Ref::borrow(reinterpret_cast<PyObject*>(vpy::PyClass<Variant>::type()));
}

PyResult<Ref> match_args() {
  Ref field = vpy::make_str("_0");
  // This gives __match_args__ == ("_0",), so a pattern like `case SourceNode.SqlNode(x)` binds x
  // through the _0 getter.
  return vpy::checked(PyTuple_Pack(1, field.get()));
}

// `Variant(_0)`: a new variant object holding a copy of the holder's content.
template <class Variant, class Holder>
PyResult<Ref> variant_new(PyTypeObject* type, const vpy::CallArgs& call) {
  // Built once per variant on the first call, e.g. "SourceNode_SqlNode.__new__()". It is the
  // prefix of argument errors.
  static const std::string description = std::string(Variant::class_def().name) + ".__new__()";
  static const vpy::Params<1> params{description, {"_0"}};
  auto args = VPY_TRY(params.bind(call));
  // The argument must be a holder object, and it is copied, so the new variant and the holder
  // passed in never share state.
  Holder holder = VPY_TRY(args.template get<vpy::CopyOf<Holder>>(0));
  // wrap_as uses the type handed to __new__ rather than always the variant class.
  return vpy::PyClass<Variant>::wrap_as(type, SourceNode{std::move(holder)});
}

// `_0`: a new holder object with a copy of the variant's content.
template <class Variant, class Holder>
PyResult<Ref> variant_field(PyObject* self) {
  auto source = VPY_TRY(vpy::PyClass<Variant>::shared(self));
  const Holder* holder = std::get_if<Holder>(&source->node);
  // Each variant class is only ever built around its own holder, so a mismatch breaks an internal
  // rule; it panics instead of raising.
  if (holder == nullptr) vpy::panic("a source node of the other variant's class");
  return vpy::PyClass<Holder>::wrap(*holder);
}

template <class Variant, class Holder>
PyResult<Ref> variant_item(PyObject* self, PyObject* index) {
  const std::uint64_t i = VPY_TRY(vpy::convert_argument<std::uint64_t>("idx", index));
  // Only index 0 exists, so obj[0] equals obj._0, and any other index raises the same IndexError
  // as a one-element tuple.
  if (i != 0) return vpy::raise(PyExc_IndexError, "tuple index out of range");
  return variant_field<Variant, Holder>(self);
}

template <class Variant>
PyResult<Py_ssize_t> variant_length(PyObject* self) {
  // The result is only used to check that `self` is this variant; its error, if any, is passed on.
  VPY_TRY(vpy::PyClass<Variant>::shared(self));
  return 1;
}

// The variant definitions take this function as their base, so the SourceNode type is looked up
// when it is called.
PyTypeObject* source_node_type() { return vpy::PyClass<SourceNode>::type(); }

const vpy::ClassAttr source_node_attributes[] = {
    {"SqlNode", &variant_class<SourceNode_SqlNode>},
    {"HttpNode", &variant_class<SourceNode_HttpNode>},
};
// The variants derive from SourceNode and set no repr of their own, so they inherit this one.
const PyType_Slot source_node_slots[] = {VPY_SLOT(Py_tp_repr, &vpy::unary_slot<source_repr>)};
const vpy::ClassAttr variant_attributes[] = {{"__match_args__", &match_args}};

template <class Variant, class Holder>
struct VariantMembers {
  // These are static inline members of a template, so each variant gets its own getter table and
  // slots. The getset table ends with a null sentinel.
  static inline PyGetSetDef getset[] = {
      VPY_GETTER("_0", (variant_field<Variant, Holder>), nullptr),
      {nullptr, nullptr, nullptr, nullptr, nullptr},
  };
  // Together with __match_args__, these slots make a variant act like a one-element tuple for
  // construction, indexing and len().
  static inline const PyType_Slot slots[] = {
      VPY_SLOT(Py_tp_new, (&vpy::new_slot<variant_new<Variant, Holder>>)),
      VPY_SLOT(Py_mp_subscript, (&vpy::binary_slot<variant_item<Variant, Holder>>)),
      VPY_SLOT(Py_sq_length, (&vpy::length_slot<variant_length<Variant>>)),
  };
};

using SqlMembers = VariantMembers<SourceNode_SqlNode, PySqlValueNode>;
using HttpMembers = VariantMembers<SourceNode_HttpNode, PyHttpValueNode>;

}  // namespace

const vpy::ClassDef& SourceNode::class_def() {
  // Made subclassable so that the two variant classes can name it as their base.
  static const vpy::ClassDef def{.name = "SourceNode",
                                 .subclassable = true,
                                 .methods = source_node_methods,
                                 .slots = source_node_slots,
                                 .attributes = source_node_attributes};
  return def;
}

const vpy::ClassDef& SourceNode_SqlNode::class_def() {
  // Based on SourceNode, so name() and to_dict() are inherited, and isinstance against SourceNode
  // holds.
  static const vpy::ClassDef def{
      .name = "SourceNode_SqlNode",
      .doc = "SourceNode_SqlNode(_0)\n--\n\n",
      .base = &source_node_type,
      .getset = SqlMembers::getset,
      .slots = SqlMembers::slots,
      .attributes = variant_attributes,
  };
  return def;
}

const vpy::ClassDef& SourceNode_HttpNode::class_def() {
  static const vpy::ClassDef def{
      .name = "SourceNode_HttpNode",
      .doc = "SourceNode_HttpNode(_0)\n--\n\n",
      .base = &source_node_type,
      .getset = HttpMembers::getset,
      .slots = HttpMembers::slots,
      .attributes = variant_attributes,
  };
  return def;
}

// ---------------------------------------------------------------------------------------------
// Module functions

PyResult<Ref> sql_column(PyObject*, const vpy::CallArgs& call) {
  // Arguments bind in the order name, data_type, data_view, sql_projection.
  static constexpr vpy::Params<4> params{"sql_column()", {"name", "data_type", "data_view", "sql_projection"}};
  auto args = VPY_TRY(params.bind(call));
  std::string name = VPY_TRY(args.get<std::string>(0));
  PyDataType type = VPY_TRY(extract_data_type(args.raw(1)));
  // This is a view into the Python argument, and it is copied into DataViewName before the
  // arguments go out of scope.
  std::string_view data_view = VPY_TRY(args.get<std::string_view>(2));
  std::string projection = VPY_TRY(args.get<std::string>(3));
  // ColumnName(name) copies `name` here, before the next line moves it into the holder; reversing
  // the two would leave the column name empty.
  vc::sql_value::SqlValueNode node{std::move(projection), vc::DataViewName(data_view), type.value, vc::ColumnName(name)};
  return vpy::PyClass<SourceNode_SqlNode>::wrap(SourceNode{PySqlValueNode{std::move(name), std::move(node)}});
}

PyResult<Ref> http_column(PyObject*, const vpy::CallArgs& call) {
  static constexpr vpy::Params<4> params{"http_column()", {"name", "data_type", "data_view", "params"}};
  auto args = VPY_TRY(params.bind(call));
  std::string name = VPY_TRY(args.get<std::string>(0));
  PyDataType type = VPY_TRY(extract_data_type(args.raw(1)));
  std::string_view data_view = VPY_TRY(args.get<std::string_view>(2));
  // The params argument goes through JSON conversion first, so only a JSON object is accepted.
  // Example: a list converts without error but then raises the TypeError below.
  vc::json::Value converted = VPY_TRY(json_convert::python_to_json_value(args.raw(3)));
  if (!converted.is_object()) {
    return vpy::raise(PyExc_TypeError, "Expected a dict/object, got a different JSON type");
  }
  vc::http_value::Params map;
  // Keys and values are moved out of the converted object, which is not used afterwards.
  for (vc::json::Member& member : converted.as_object()) map.emplace(std::move(member.key), std::move(member.value));
  vc::http_value::HttpValueNode node{std::move(map), vc::DataViewName(data_view), type.value, vc::ColumnName(name)};
  // As in sql_column, `name` is moved only after the node has copied it into its column name.
  return vpy::PyClass<SourceNode_HttpNode>::wrap(SourceNode{PyHttpValueNode{std::move(name), std::move(node)}});
}

}  // namespace voram_py
