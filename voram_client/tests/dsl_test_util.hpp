// Helpers of the pipeline-builder tests: node lists as compact JSON with generated names
// normalised, and scripted words for the name generator.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "voram_client/dsl/rand_id.hpp"
#include "voram_client/node.hpp"
#include "voram_client/node_serialization.hpp"

namespace voram_client::testing {

// Replaces the seven characters after every "@" by G1, G2, ... in order of first appearance, so
// that golden texts stay stable while equal generated names stay visibly equal.
inline std::string normalise_ids(std::string_view text) {
  std::map<std::string, int, std::less<>> ids;
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    out.push_back(text[i]);
    if (text[i] != '@') continue;
    const std::string_view id = text.substr(i + 1, dsl::kRandIdLength);
    if (id.size() != dsl::kRandIdLength || id.find_first_not_of(dsl::kRandIdAlphabet) != std::string_view::npos) continue;
    auto [it, fresh] = ids.try_emplace(std::string(id), static_cast<int>(ids.size()) + 1);
    out.push_back('G');
    out.append(std::to_string(it->second));
    i += dsl::kRandIdLength;
  }
  return out;
}

// The node list as compact JSON, generated names normalised.
inline std::string golden(std::span<const Node> nodes) {
  auto text = write_node_list(nodes, json::Style::Compact);
  EXPECT_TRUE(text.ok());
  return text.ok() ? normalise_ids(*text) : std::string();
}

// The word whose top six bits select `c` of the name alphabet; `low` fills the other bits.
inline std::uint32_t word_for(char c, std::uint32_t low = 0) {
  return static_cast<std::uint32_t>(dsl::kRandIdAlphabet.find(c)) << 26 | (low & 0x3FFFFFFu);
}

// Scripts the calling thread's words: `words` in order, then the test fails if more are drawn.
class ScriptedWords {
 public:
  explicit ScriptedWords(std::vector<std::uint32_t> words)
      : state_(std::make_shared<State>(State{std::move(words), 0})),
        source_([state = state_] {
          if (state->next >= state->words.size()) {
            ADD_FAILURE() << "more words drawn than scripted";
            return std::uint32_t{0};
          }
          return state->words[state->next++];
        }) {}
  // Scripts every character of `names` (each seven characters long) in order.
  static std::vector<std::uint32_t> spelling(std::initializer_list<std::string_view> names) {
    std::vector<std::uint32_t> words;
    for (std::string_view name : names) {
      for (char c : name) words.push_back(word_for(c));
    }
    return words;
  }
  std::size_t drawn() const { return state_->next; }

 private:
  struct State {
    std::vector<std::uint32_t> words;
    std::size_t next;
  };
  std::shared_ptr<State> state_;
  dsl::ScopedWordSource source_;
};

}  // namespace voram_client::testing
