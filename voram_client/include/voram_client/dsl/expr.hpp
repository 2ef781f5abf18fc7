// Constructors of the expressions and conditions that pipelines compose: a column of the current
// table, windows, string concatenation, coalescing, minimum and rank. They build values only;
// inputs are taken by value and moved into the result.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "voram_client/conditions.hpp"
#include "voram_client/expressions.hpp"

namespace voram_client::dsl::expr {

// The column `name` of the inputs of the table whose step holds the expression: a node reference
// with an empty node. Written to JSON as the bare column text.
Expression col(std::string_view name);

// `input` as a window over `partition_by`, rows ordered by `order_by`; absent lists stay absent.
Expression over_with_options(Expression input, std::optional<std::vector<Expression>> partition_by,
                             std::optional<std::pair<std::vector<Expression>, SortOptions>> order_by,
                             WindowMapping options);

// `first` followed by `rest`, joined with `separator`.
Expression concat_with_sep(Expression first, std::string_view separator, bool ignore_nulls,
                           std::vector<Expression> rest);
Expression concat_expressions_with_sep(std::vector<Expression> expressions, std::string_view separator,
                                       bool ignore_nulls);

// The first non-null of `first` and `fallbacks`; never an empty list.
Expression coalesce(Expression first, std::vector<Expression> fallbacks);

// Minimum of `input`, NaNs not propagated.
Expression min(Expression input);

Expression rank(Expression input, RankMethod method, bool descending, std::optional<std::uint64_t> seed);

// A list holding exactly `condition`.
std::vector<Condition> condition_list(Condition condition);

}  // namespace voram_client::dsl::expr
