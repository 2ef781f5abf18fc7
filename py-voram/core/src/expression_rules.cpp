#include "voram_py_core/expression_rules.hpp"

#include <array>
#include <cstddef>
#include <utility>

namespace voram_py_core {

namespace ve = voram_client::expr;
using voram_client::Condition;
using voram_client::Expression;

Condition expression_to_condition(Expression e) {
  if (auto* held = std::get_if<ve::Condition>(&e)) return std::move(held->condition).take();
  Expression yes = ve::Value{voram_client::literal::Bool{true}};
  return voram_client::cond::Equals{std::move(e), std::move(yes), false};
}

namespace {

// Lower-cases ASCII letters only. The accepted names are ASCII, and the one non-ASCII character
// whose lower case is an ASCII letter (the Kelvin sign, to 'k') cannot form any of them, so this
// matches exactly the texts that a full Unicode lower-casing would.
bool equals_lowered(std::string_view text, std::string_view lower_name) {
  if (text.size() != lower_name.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower_name[i]) return false;
  }
  return true;
}

}  // namespace

std::optional<voram_client::RankMethod> rank_method_named(std::string_view text) {
  using voram_client::RankMethod;
  static constexpr std::array<std::pair<std::string_view, RankMethod>, 6> kMethods{{
      {"average", RankMethod::Average},
      {"min", RankMethod::Min},
      {"max", RankMethod::Max},
      {"dense", RankMethod::Dense},
      {"ordinal", RankMethod::Ordinal},
      {"random", RankMethod::Random},
  }};
  for (const auto& [name, method] : kMethods) {
    if (equals_lowered(text, name)) return method;
  }
  return std::nullopt;
}

std::optional<voram_client::WindowMapping> window_mapping_named(std::string_view text) {
  using voram_client::WindowMapping;
  if (equals_lowered(text, "groups_to_rows") || equals_lowered(text, "groupstorows")) {
    return WindowMapping::GroupsToRows;
  }
  if (equals_lowered(text, "explode")) return WindowMapping::Explode;
  return std::nullopt;
}

std::string invalid_rank_method_message(std::string_view text) {
  std::string out = "Invalid rank method '";
  out += text;
  out += "'. Use: average, min, max, dense, ordinal, or random";
  return out;
}

std::string invalid_window_mapping_message(std::string_view text) {
  std::string out = "Invalid window mapping '";
  out += text;
  out += "'. Use: groups_to_rows or explode";
  return out;
}

}  // namespace voram_py_core
