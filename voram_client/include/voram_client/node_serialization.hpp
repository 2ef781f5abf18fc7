// The JSON form of nodes and node lists.
//
// Writing: a node is {"name", "spec", "metadata" (only when present)}; a spec is one flat object
// whose "type" member names the kind, followed by the kind's own members. Writing a built-in kind
// cannot fail; a generic spec's writer can, and then the whole writing fails with its message.
//
// Reading runs straight over the text: the outer array and the node objects are taken apart as
// they stand (so a repeated node member is refused and every error carries its line and column),
// the spec object is gathered into its members ordered by name, and the kind named by "type" is
// read from them: a built-in kind by its reader, anything else through `REGISTRY`.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "voram_client/json/error.hpp"
#include "voram_client/json/parser.hpp"
#include "voram_client/json/writer.hpp"
#include "voram_client/node.hpp"
#include "voram_client/result.hpp"

namespace voram_client {

void write_json(json::Writer& w, const node::NodeMetadata& metadata);
Result<void, std::string> write_json(json::Writer& w, const NodeSpec& spec);
Result<void, std::string> write_json(json::Writer& w, const Node& node);
// The node list as one JSON array: compact for requests, indented for people.
Result<std::string, std::string> write_node_list(std::span<const Node> nodes, json::Style style);

// A whole text holding one node array (whitespace around it allowed).
json::Result<std::vector<Node>> read_node_list(std::string_view text);
// One node's "spec" value, read at the parser's position.
json::Result<NodeSpec> read_node_spec(json::Parser& p);
// One node's "metadata" value: null is none.
json::Result<std::optional<node::NodeMetadata>> read_node_metadata(json::Parser& p);

}  // namespace voram_client
