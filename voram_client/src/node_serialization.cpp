// The JSON form of nodes and node lists, and the "type" dispatch of node specs.
#include "voram_client/node_serialization.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "voram_client/value_node_ref.hpp"

namespace voram_client {

// ---------------------------------------------------------------- writing

void write_json(json::Writer& w, const node::NodeMetadata& metadata) {
  // Only the metadata members that are set get written; an unset flag or source is left out, not
  // written as null.
  w.begin_object();
  if (metadata.exclude_from_output) {
    w.key("exclude_from_output");
    w.boolean(*metadata.exclude_from_output);
  }
  if (metadata.source) {
    w.key("source");
    w.string(*metadata.source);
  }
  w.end_object();
}

Result<void, std::string> write_json(json::Writer& w, const NodeSpec& spec) {
  // "type" is written first, followed by the kind's own members. A generic spec supplies its own
  // type name and members, and if writing those members fails, that error is returned at once.
  w.begin_object();
  w.key("type");
  if (const auto* generic = std::get_if<NodeSpec::Generic>(&spec)) {
    w.string((*generic)->type_name());
    auto written = (*generic)->write_members(w);
    if (!written.ok()) return written;
  } else {
    // A built-in kind is named by its variant index in `kNodeSpecNames`. This is the same table
    // `dispatch_spec` matches against, so its order has to agree with `kKindReaders`.
    w.string(kNodeSpecNames[spec.index()]);
    std::visit(
        [&](const auto& record) {
          // The Generic alternative is already handled above and has no `write_spec_members`. It
          // is cut out at compile time so the visit still compiles.
          if constexpr (!std::is_same_v<std::decay_t<decltype(record)>, NodeSpec::Generic>) {
            write_spec_members(w, record);
          }
        },
        static_cast<const NodeSpec::variant&>(spec));
  }
  w.end_object();
  return {};
}

// Writes name, then spec, then metadata only when present. A failing spec write stops the node and
// returns the error.
Result<void, std::string> write_json(json::Writer& w, const Node& node) {
  w.begin_object();
  w.key("name");
  write_json(w, node.name);
  w.key("spec");
  VORAM_TRY(write_json(w, node.spec));
  if (node.metadata) {
    w.key("metadata");
    write_json(w, *node.metadata);
  }
  w.end_object();
  return {};
}

Result<std::string, std::string> write_node_list(std::span<const Node> nodes, json::Style style) {
  // All nodes go into one array. The first node that fails to write ends the call with its error;
  // otherwise the writer's text is taken and returned.
  json::Writer w(style);
  w.begin_array();
  for (const Node& node : nodes) VORAM_TRY(write_json(w, node));
  w.end_array();
  return std::move(w).take();
}

// ---------------------------------------------------------------- reading
//
// Errors raised by the parser carry their position. Errors of the node rules and of the kind
// readers carry none; each container reader gives them the position reached when it has tried to
// close the container (even after a failure inside it), as a struct read from text does.

namespace {

// This is the message used when the input ends where a value was expected.
constexpr std::string_view kEofValue = "EOF while parsing a value";
// This is the expected-length text used in length errors for the array form of a node.
constexpr std::string_view kNodeElements = "struct Node with 4 elements";

using KindReader = json::Result<NodeSpec> (*)(json::Value&);

template <class T, json::Result<T> (*Read)(json::Value&)>
json::Result<NodeSpec> read_kind(json::Value& v) {
  return NodeSpec(VORAM_TRY(Read(v)));
}

// Entry k reads the kind named `kNodeSpecNames[k]`, so both tables must list the built-in kinds in
// the same order.
constexpr KindReader kKindReaders[kBuiltinKinds] = {
    read_kind<sql_value::SqlValueNode, read_sql_value_node>,
    read_kind<GraphQlArrayParam, read_graphql_array_param>,
    read_kind<http_value::HttpValueNode, read_http_value_node>,
    read_kind<DerivedNode, read_derived_node>,
    read_kind<Join, read_join>,
    read_kind<Fork, read_fork>,
    read_kind<GroupBy, read_group_by>,
    read_kind<Union, read_union>,
    read_kind<Table, read_table>,
    read_kind<Unpivot, read_unpivot>,
};

// The spec from its members other than "type", in ascending name order.
json::Result<NodeSpec> dispatch_spec(std::string_view type, json::Value& members) {
  // Finds the kind by linear search. A failure is wrapped as, for example, "Error deserializing
  // Join: " followed by the inner message.
  for (std::size_t k = 0; k < kBuiltinKinds; ++k) {
    if (type != kNodeSpecNames[k]) continue;
    auto spec = kKindReaders[k](members);
    if (spec.ok()) return spec;
    std::string message = "Error deserializing ";
    message.append(type);
    message.append(": ");
    message.append(spec.error().message);
    return Err{json::Error(std::move(message))};
  }
  // Any type name that no built-in kind matches is handed to REGISTRY together with the remaining
  // members, and its error is passed on.
  return NodeSpec(NodeSpec::Generic(VORAM_TRY(REGISTRY::read(type, members))));
}

// Reads a container that must close: `body` reads its content, then the closing bracket is
// tried even when the body failed, and the first error wins. Position-less errors get the
// position reached then.
template <class T, class Body>
json::Result<T> read_container(json::Parser& p, bool object, Body&& body) {
  // The parser enters before the body runs and leaves before the close is tried. The body's error
  // takes precedence over a closing error, and each is given the position reached if it has none.
  VORAM_TRY(p.enter());
  json::Result<T> r = body();
  p.leave();
  json::Result<void> closed = object ? p.end_map() : p.end_seq();
  if (!r.ok()) return Err{p.fix_position(std::move(r).error())};
  if (!closed.ok()) return Err{p.fix_position(std::move(closed).error())};
  return r;
}

// A struct read from text: an object or an array, else the invalid-type error for `expected`.
template <class T, class Members, class Elements>
json::Result<T> read_struct(json::Parser& p, std::string_view expected, Members&& members, Elements&& elements) {
  // A negative value means the input ended before any value. Otherwise the opening bracket chooses
  // between the object reader and the array reader.
  const int c = p.parse_whitespace();
  if (c < 0) return Err{p.peek_error(kEofValue)};
  if (c == '{') return read_container<T>(p, true, members);
  if (c == '[') return read_container<T>(p, false, elements);
  return Err{p.peek_invalid_type(expected)};
}

// ---- metadata

json::Result<std::optional<bool>> metadata_flag(json::Parser& p) {
  // A null flag, like a missing one, leaves the member unset.
  if (VORAM_TRY(p.parse_null_if_present())) return std::optional<bool>();
  return std::optional<bool>(VORAM_TRY(p.parse_bool("a boolean")));
}
json::Result<std::optional<std::string>> metadata_source(json::Parser& p) {
  if (VORAM_TRY(p.parse_null_if_present())) return std::optional<std::string>();
  return std::optional<std::string>(VORAM_TRY(p.parse_string("a string")));
}

json::Result<node::NodeMetadata> metadata_members(json::Parser& p) {
  node::NodeMetadata out;
  // A repeated known member is refused, while unknown keys are read and skipped.
  bool seen_flag = false, seen_source = false;
  bool first = true;
  while (auto key = VORAM_TRY(p.next_key(first))) {
    if (*key == "exclude_from_output") {
      if (seen_flag) return Err{json::duplicate_field("exclude_from_output")};
      seen_flag = true;
      VORAM_TRY(p.parse_object_colon());
      out.exclude_from_output = VORAM_TRY(metadata_flag(p));
    } else if (*key == "source") {
      if (seen_source) return Err{json::duplicate_field("source")};
      seen_source = true;
      VORAM_TRY(p.parse_object_colon());
      out.source = VORAM_TRY(metadata_source(p));
    } else {
      VORAM_TRY(p.parse_object_colon());
      VORAM_TRY(p.ignore_value());
    }
  }
  return out;
}

json::Result<node::NodeMetadata> metadata_elements(json::Parser& p) {
  node::NodeMetadata out;
  bool first = true;
  // In the array form, elements are taken by position, flag then source; any that are left out
  // stay unset.
  if (VORAM_TRY(p.has_next_element(first))) out.exclude_from_output = VORAM_TRY(metadata_flag(p));
  if (VORAM_TRY(p.has_next_element(first))) out.source = VORAM_TRY(metadata_source(p));
  return out;
}

// ---- nodes

struct NodeParts {
  std::optional<NodeName> name;
  std::optional<NodeSpec> spec;
  std::optional<node::NodeMetadata> metadata;
  // Both `name` and `spec` must be set before this is called; every caller checks them first.
  Node finish() && { return Node{std::move(*name), std::move(*spec), std::move(metadata)}; }
};

json::Result<NodeName> node_name(json::Parser& p) { return NodeName(VORAM_TRY(p.parse_string("a string"))); }

json::Result<Node> node_members(json::Parser& p) {
  NodeParts parts;
  // Name and spec show a repeat through their own optionals. Metadata can read as an empty
  // optional from null, and _priv stores nothing, so each of those two needs a flag.
  bool seen_metadata = false, seen_priv = false;
  bool first = true;
  while (auto key = VORAM_TRY(p.next_key(first))) {
    // A repeated member is refused before its colon is read.
    if (*key == "name") {
      if (parts.name) return Err{json::duplicate_field("name")};
      VORAM_TRY(p.parse_object_colon());
      parts.name = VORAM_TRY(node_name(p));
    } else if (*key == "spec") {
      if (parts.spec) return Err{json::duplicate_field("spec")};
      VORAM_TRY(p.parse_object_colon());
      parts.spec = VORAM_TRY(read_node_spec(p));
    } else if (*key == "metadata") {
      if (seen_metadata) return Err{json::duplicate_field("metadata")};
      seen_metadata = true;
      VORAM_TRY(p.parse_object_colon());
      parts.metadata = VORAM_TRY(read_node_metadata(p));
    } else if (*key == "_priv") {
      if (seen_priv) return Err{json::duplicate_field("_priv")};
      seen_priv = true;
      VORAM_TRY(p.parse_object_colon());
      // The _priv value has to read as a unit, and it is then discarded.
      VORAM_TRY(p.parse_unit("unit"));
    } else {
      VORAM_TRY(p.parse_object_colon());
      VORAM_TRY(p.ignore_value());
    }
  }
  // A node needs both name and spec; metadata and _priv may be missing.
  if (!parts.name) return Err{json::missing_field("name")};
  if (!parts.spec) return Err{json::missing_field("spec")};
  return std::move(parts).finish();
}

// The array form: name, spec, metadata, _priv; the last two may be left out.
json::Result<Node> node_elements(json::Parser& p) {
  NodeParts parts;
  bool first = true;
  // The length error reports how many elements were present, 0 or 1.
  if (!VORAM_TRY(p.has_next_element(first))) return Err{json::invalid_length(0, kNodeElements)};
  parts.name = VORAM_TRY(node_name(p));
  if (!VORAM_TRY(p.has_next_element(first))) return Err{json::invalid_length(1, kNodeElements)};
  parts.spec = VORAM_TRY(read_node_spec(p));
  // Metadata and _priv are optional trailing elements, in that order.
  if (VORAM_TRY(p.has_next_element(first))) parts.metadata = VORAM_TRY(read_node_metadata(p));
  if (VORAM_TRY(p.has_next_element(first))) VORAM_TRY(p.parse_unit("unit"));
  return std::move(parts).finish();
}

json::Result<Node> read_node(json::Parser& p) {
  // The first non-space character decides whether the node is read in object form or array form.
  return read_struct<Node>(p, "struct Node", [&] { return node_members(p); }, [&] { return node_elements(p); });
}

}  // namespace

json::Result<std::optional<node::NodeMetadata>> read_node_metadata(json::Parser& p) {
  // A null value reads as no metadata; otherwise the metadata is read as a struct in either form.
  if (VORAM_TRY(p.parse_null_if_present())) return std::optional<node::NodeMetadata>();
  return std::optional<node::NodeMetadata>(VORAM_TRY(read_struct<node::NodeMetadata>(
      p, "struct NodeMetadata", [&] { return metadata_members(p); }, [&] { return metadata_elements(p); })));
}

json::Result<NodeSpec> read_node_spec(json::Parser& p) {
  // A spec has to be an object; the array form is refused with an invalid-type error.
  const int c = p.parse_whitespace();
  if (c < 0) return Err{p.peek_error(kEofValue)};
  if (c != '{') return Err{p.peek_invalid_type("a map")};
  // The object is read whole (a repeated key keeps its last value), then ordered by name.
  json::Value spec = VORAM_TRY(p.parse_value());
  json::Object& members = spec.as_object();
  members.sort_by_key();

  // The "type" member names the kind; the others, still in name order, are the kind's members.
  const auto type = std::find_if(members.begin(), members.end(), [](const json::Member& m) { return m.key == "type"; });
  if (type == members.end() || !type->value.is_string()) {
    return Err{json::Error("missing or non-string field \"type\"")};
  }
  // The name is moved out before `erase` invalidates `type`. Removing it means the kind reader
  // sees only its own members, in name order.
  const std::string type_name = std::move(type->value.as_string());
  members.erase(type);
  return dispatch_spec(type_name, spec);
}

json::Result<std::vector<Node>> read_node_list(std::string_view text) {
  // The top level has to be an array of nodes. After it closes, `end` runs on the parser before
  // the list is returned.
  json::Parser p(text);
  const int c = p.parse_whitespace();
  if (c < 0) return Err{p.peek_error(kEofValue)};
  if (c != '[') return Err{p.peek_invalid_type("a sequence")};
  VORAM_TRY(p.enter());
  std::vector<Node> nodes;
  bool first = true;
  while (VORAM_TRY(p.has_next_element(first))) nodes.push_back(VORAM_TRY(read_node(p)));
  p.leave();
  VORAM_TRY(p.end_seq());
  VORAM_TRY(p.end());
  return nodes;
}

}  // namespace voram_client
