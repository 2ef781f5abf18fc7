// Join node: the join of two nodes' tables, with its join mode.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "voram_client/expressions.hpp"
#include "voram_client/json/error.hpp"
#include "voram_client/json/value.hpp"
#include "voram_client/json/writer.hpp"
#include "voram_client/names.hpp"

namespace voram_client {

enum class JoinMode : std::uint8_t { Left, Right, Inner, Cross, Full, Semi, Anti };
inline constexpr std::string_view kJoinModeNames[] = {"Left", "Right", "Inner", "Cross", "Full", "Semi", "Anti"};
inline std::string_view variant_name(JoinMode v) { return kJoinModeNames[static_cast<std::size_t>(v)]; }

struct Join {
  NodeName left;
  NodeName right;
  JoinMode join_mode = JoinMode::Left;
  // The join keys: in each pair the first expression is over the left input, the second over
  // the right input.
  std::vector<std::pair<Expression, Expression>> join_on;
  // Given to right-hand columns whose names collide with left-hand ones.
  std::optional<std::string> suffix{};
  std::optional<BranchId> left_branch_name{};
  std::optional<BranchId> right_branch_name{};
};

void write_json(json::Writer& w, JoinMode v);
json::Result<JoinMode> read_join_mode(json::Value& v);

void write_spec_members(json::Writer& w, const Join& n);
json::Result<Join> read_join(json::Value& v);

}  // namespace voram_client
