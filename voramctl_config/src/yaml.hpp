// YAML documents as the store reads them: libyaml's events composed into a tree in which
// anchors, aliases and merge keys are already resolved, keys are checked (scalars, not null,
// once per mapping) and null scalars are told apart from texts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "voram_client/result.hpp"

namespace voramctl_config::yaml {

// A position in the text, both counted from 1.
struct Mark {
  std::size_t line = 1;
  std::size_t column = 1;
};

// " at line {line} column {column}"
std::string at(const Mark& mark);

struct Node;
// Nodes are shared: an alias refers to the node of its anchor.
using NodePtr = std::shared_ptr<const Node>;

struct Entry {
  std::string key;
  Mark key_mark;
  NodePtr value;
};

struct Node {
  enum class Kind : std::uint8_t { Null, Scalar, Sequence, Mapping };
  Kind kind = Kind::Null;
  Mark mark;
  std::string text;              // Scalar
  std::vector<NodePtr> items;    // Sequence
  std::vector<Entry> entries;    // Mapping: its own keys in order, then the keys it merged
};

// "null", "a string", "a sequence", "a mapping"
std::string_view describe(const Node& node);

// Nesting deeper than this fails the text.
inline constexpr std::size_t kMaxDepth = 128;

// The one document of a text; nullptr when the text holds none. A second document, a syntax
// error, an unknown alias, a bad key or a bad merge value fails with the reader's description.
voram_client::Result<NodePtr, std::string> load(std::string_view text);

// Writing: a block mapping of text keys, each value a text or null.
struct OutEntry {
  std::string_view key;
  const std::string* value;  // nullptr: written as the plain null
};
voram_client::Result<std::string, std::string> write_mapping(const std::vector<OutEntry>& entries);

}  // namespace voramctl_config::yaml
