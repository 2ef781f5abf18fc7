// Telling references apart cheaply when many of them name one node: the name of a joined table
// embeds the names of the tables before it, so along a chain of joins the names grow, and every
// column of a joined table refers to that one long name.
#pragma once

#include <cstddef>
#include <functional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "voram_client/names.hpp"

namespace voram_client::dsl {

// Folds the hash `v` into the hash `h`.
inline std::size_t mix_hash(std::size_t h, std::size_t v) noexcept { return h ^ (v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2)); }

// A hash of a text that reads at most 256 of its bytes: the whole of a short text, the length and
// both ends of a long one. Equal texts hash alike; long generated names differ at their ends.
inline std::size_t text_hash(std::string_view text) noexcept {
  constexpr std::size_t kEnd = 128;
  if (text.size() <= 2 * kEnd) return std::hash<std::string_view>{}(text);
  const std::size_t head = std::hash<std::string_view>{}(text.substr(0, kEnd));
  const std::size_t tail = std::hash<std::string_view>{}(text.substr(text.size() - kEnd));
  return mix_hash(head, tail) ^ (text.size() * 0xff51afd7ed558ccdULL);
}

// A set of references in which a node name's text is hashed once however many references share
// it, and references sharing their texts are compared without reading them.
class DistinctRefs {
 public:
  // True when no equal reference was inserted before. The reference must outlive the set.
  bool insert(const ValueNodeRef& ref) { return seen_.insert(Entry{&ref, hash(ref)}).second; }
  void reserve(std::size_t count) { seen_.reserve(count); }

 private:
  struct Entry {
    const ValueNodeRef* ref;
    std::size_t hash;
  };
  struct EntryHash {
    std::size_t operator()(const Entry& e) const noexcept { return e.hash; }
  };
  struct EntryEqual {
    static bool same(std::string_view a, std::string_view b) noexcept { return a.data() == b.data() ? a.size() == b.size() : a == b; }
    bool operator()(const Entry& a, const Entry& b) const noexcept {
      return same(a.ref->node.view(), b.ref->node.view()) && same(a.ref->column.view(), b.ref->column.view());
    }
  };

  std::size_t hash(const ValueNodeRef& ref) {
    const std::string_view node = ref.node.view();
    auto [it, inserted] = node_hashes_.try_emplace(node.data(), 0);
    if (inserted) it->second = text_hash(node);
    return mix_hash(it->second, std::hash<std::string_view>{}(ref.column.view()));
  }

  // Hashes of node-name texts by where the text is stored (one entry per shared text).
  std::unordered_map<const char*, std::size_t> node_hashes_;
  std::unordered_set<Entry, EntryHash, EntryEqual> seen_;
};

}  // namespace voram_client::dsl
