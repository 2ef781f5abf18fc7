// Python-free rules of the expression API: how an expression stands where a condition is needed,
// and the texts that name rank methods and window mappings.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "voram_client/conditions.hpp"
#include "voram_client/expressions.hpp"

namespace voram_py_core {

// An expression holding a condition gives that condition; any other expression e gives
// Equals(e, the boolean literal true, false). Only the outermost variant is looked at.
voram_client::Condition expression_to_condition(voram_client::Expression e);

// "average", "min", "max", "dense", "ordinal" or "random", in any letter case.
std::optional<voram_client::RankMethod> rank_method_named(std::string_view text);
// "groups_to_rows" (also "groupstorows") or "explode", in any letter case.
std::optional<voram_client::WindowMapping> window_mapping_named(std::string_view text);

// "Invalid rank method '{}'. Use: average, min, max, dense, ordinal, or random"
std::string invalid_rank_method_message(std::string_view text);
// "Invalid window mapping '{}'. Use: groups_to_rows or explode"
std::string invalid_window_mapping_message(std::string_view text);

}  // namespace voram_py_core
