/*
 * Converts a ValueNodeRef to and from JSON and writes the debug form of the name types and of
 * references. A reference is written compactly as its column string when the node is empty or
 * equals the column, and otherwise as a two-element array [node, column]. Reading accepts either
 * shape: a bare string sets node and column to the same text, so a string that is read and written
 * again comes back unchanged.
 */
#include "voram_client/value_node_ref.hpp"

namespace voram_client {

void write_json(json::Writer& w, const ValueNodeRef& ref) {
  const std::string_view node = ref.node.view();
  const std::string_view column = ref.column.view();
  // For example, node "region" with column "region" is written as "region", as is an empty node
  // with column "amount"; node "geo" with column "country" is written as ["geo","country"].
  if (node == column || node.empty()) {
    w.string(column);
    return;
  }
  w.begin_array();
  w.string(node);
  w.string(column);
  w.end_array();
}

json::Result<ValueNodeRef> read_value_node_ref(json::Value& v) {
  if (v.is_string()) {
    // A single SharedText is wrapped once and used to build both names.
    const SharedText text(v.as_string());
    return ValueNodeRef(NodeName(text), ColumnName(text));
  }
  if (v.is_array()) {
    json::Array& a = v.as_array();
    // Only an array of exactly two strings is accepted; any other array, and any other JSON kind,
    // falls through to the error.
    if (a.size() == 2 && a[0].is_string() && a[1].is_string()) {
      return ValueNodeRef(NodeName(std::string_view(a[0].as_string())), ColumnName(std::string_view(a[1].as_string())));
    }
  }
  return Err{json::Error("data did not match any variant of untagged enum Raw")};
}

namespace {
// Each name type is written as a debug struct carrying the type's name and one field, "name".
void write_name_debug(debug::Writer& w, std::string_view type, std::string_view text) {
  w.begin_struct(type);
  w.field("name");
  w.str(text);
  w.end_struct();
}
}  // namespace

void write_debug(debug::Writer& w, const NodeName& name) { write_name_debug(w, "NodeName", name.view()); }
void write_debug(debug::Writer& w, const ColumnName& name) { write_name_debug(w, "ColumnName", name.view()); }
void write_debug(debug::Writer& w, const DataViewName& name) { write_name_debug(w, "DataViewName", name.view()); }

// A reference is written as the tuple NodeRef(node, column), using the NodeName and ColumnName
// overloads above.
void write_debug(debug::Writer& w, const ValueNodeRef& ref) {
  w.begin_tuple("NodeRef");
  w.element();
  write_debug(w, ref.node);
  w.element();
  write_debug(w, ref.column);
  w.end_tuple();
}

}  // namespace voram_client
