// Helpers of the breakdown tests: reproducible generated names, node lists one node a line, golden
// files, and a short form of a table's steps.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "dsl_test_util.hpp"
#include "voram_client/json/parser.hpp"
#include "voram_client/node_group_builders/breakdown.hpp"

namespace voram_client::testing {

// The calling thread's name generator draws from a fixed sequence while this lives, so that a run
// is reproducible; the names are as varied as real ones.
class SeededWords {
 public:
  explicit SeededWords(std::uint32_t seed = 7)
      : state_(std::make_shared<std::mt19937>(seed)), source_([state = state_] { return static_cast<std::uint32_t>((*state)()); }) {}

 private:
  std::shared_ptr<std::mt19937> state_;
  dsl::ScopedWordSource source_;
};

// One plan value as compact JSON, as written (generated names not normalised).
template <class T>
std::string compact_json(const T& value) {
  json::Writer w;
  write_json(w, value);
  return std::move(w).take();
}

// The node list as compact JSON, generated names normalised, one node a line.
inline std::string node_lines(std::span<const Node> nodes) {
  const std::string text = golden(nodes);
  std::string out;
  out.reserve(text.size() + nodes.size());
  constexpr std::string_view kNodeStart = R"({"name":)";
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (i > 1 && text.compare(i, kNodeStart.size(), kNodeStart) == 0 && text[i - 1] == ',') out.push_back('\n');
    out.push_back(text[i]);
  }
  return out;
}

// The text of tests/golden/`name`. With VORAM_REGENERATE_GOLDEN set, `actual` is written there
// first (review the difference before committing it).
inline std::string golden_file(std::string_view name, const std::string& actual) {
  const std::filesystem::path path = std::filesystem::path(__FILE__).parent_path() / "golden" / name;
  if (std::getenv("VORAM_REGENERATE_GOLDEN") != nullptr) std::ofstream(path, std::ios::binary) << actual << '\n';
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in.good()) << "missing golden file " << path;
  std::stringstream text;
  text << in.rdbuf();
  std::string out = text.str();
  if (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// A breakdown record from the members of its JSON spec (without "type").
inline Breakdown breakdown_from(std::string_view members) {
  auto value = json::parse(members);
  EXPECT_TRUE(value.ok()) << members;
  auto spec = read_breakdown(*value);
  EXPECT_TRUE(spec.ok()) << (spec.ok() ? "" : spec.error().to_string());
  return *generic_spec_cast<Breakdown>(**spec);
}

// The column names of `refs`, in order.
inline std::vector<std::string> column_names(const std::vector<ValueNodeRef>& refs) {
  std::vector<std::string> out;
  for (const ValueNodeRef& ref : refs) out.push_back(normalise_ids(ref.column.view()));
  return out;
}

}  // namespace voram_client::testing
