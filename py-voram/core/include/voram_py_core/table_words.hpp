// The words that table-pipeline arguments are matched against: sort directions, aggregation
// names and level-operation types, with the messages that name a word nobody knows.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace voram_py_core {

// A sort direction word: white space (Unicode White_Space) trimmed at both ends, ASCII letters
// lower-cased, then "a", "asc", "ascending" (false) or "d", "desc", "descending" (true: descending).
// Anything else, the empty text included, gives nothing.
std::optional<bool> parse_order_str(std::string_view text);

// ASCII letters lower-cased, every other byte kept.
//
// Matching a full Unicode lower-casing against the words below gives the same answers: the only
// characters outside ASCII whose lower case holds an ASCII letter are U+212A KELVIN SIGN (k, in
// none of the words) and U+0130 (i followed by U+0307, which no word holds).
std::string ascii_lower(std::string_view text);

enum class AggregationKind { Sum, Avg, Median, Unique };

// Grouping aggregations: any letter case; "sum", "avg" or "average", "median", "unique".
std::optional<AggregationKind> group_by_aggregation_kind(std::string_view name);
// Breakdown aggregations: exactly "sum", "avg", "median", "unique".
std::optional<AggregationKind> breakdown_aggregation_kind(std::string_view name);
// "Unknown aggregation type: '{}'. Must be one of: sum, avg, median, unique"
std::string unknown_group_by_aggregation_message(std::string_view name);
// "Unknown aggregation type: {}"
std::string unknown_breakdown_aggregation_message(std::string_view name);

enum class LevelOperationKind { Sort, Filter, Limit };

// Any letter case: "sort", "filter", "limit".
std::optional<LevelOperationKind> level_operation_kind(std::string_view type);
// "Unknown level operation type: {}"
std::string unknown_level_operation_message(std::string_view type);

}  // namespace voram_py_core
