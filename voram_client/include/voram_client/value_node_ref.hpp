// JSON form and debug text of names and value-node references.
//
// Conventions used by every plan value: `write_json(json::Writer&, const T&)` appends the value's
// JSON form, `read_*(json::Value&)` reads it back, `write_debug(debug::Writer&, const T&)` appends
// its debug text and `debug_string` renders one value whole.
#pragma once

#include <string>

#include "voram_client/debug.hpp"
#include "voram_client/json/error.hpp"
#include "voram_client/json/value.hpp"
#include "voram_client/json/writer.hpp"
#include "voram_client/names.hpp"

namespace voram_client {

// A name is written as the JSON string of its text and read from any JSON string.
template <class Tag>
void write_json(json::Writer& w, const detail::Name<Tag>& name) {
  w.string(name.view());
}
inline void write_json(json::Writer& w, const ColumnName& name) { w.string(name.view()); }

template <class N>
json::Result<N> read_name(json::Value& v) {
  if (!v.is_string()) return Err{json::invalid_type(json::describe(v), "a string")};
  return N(std::string_view(v.as_string()));
}

// The node's text alone when node and column are equal or the node is empty; otherwise the
// array [node, column].
void write_json(json::Writer& w, const ValueNodeRef& ref);
// A string (node and column both that text) or an array of exactly two strings.
json::Result<ValueNodeRef> read_value_node_ref(json::Value& v);

// NodeName { name: "x" }; likewise ColumnName and DataViewName.
void write_debug(debug::Writer& w, const NodeName& name);
void write_debug(debug::Writer& w, const ColumnName& name);
void write_debug(debug::Writer& w, const DataViewName& name);
// NodeRef(NodeName { name: "n" }, ColumnName { name: "c" })
void write_debug(debug::Writer& w, const ValueNodeRef& ref);

template <class T>
std::string debug_string(const T& value, bool multiline = false) {
  std::string out;
  debug::Writer w(out, multiline);
  write_debug(w, value);
  return out;
}

}  // namespace voram_client
