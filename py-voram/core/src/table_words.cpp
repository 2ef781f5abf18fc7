/*
 * Implements the word matching for table pipelines. parse_order_str decodes UTF-8 to trim Unicode
 * white space at both ends, then lower-cases ASCII before comparing. Group-by and level-operation
 * kinds lower-case ASCII letters but trim nothing. Breakdown kinds compare exactly, and group-by
 * reuses that exact comparison after lower-casing and a separate check for "average". The message
 * functions embed the given text unchanged.
 */
#include "voram_py_core/table_words.hpp"

#include <cstddef>

#include "voram_client/text.hpp"

namespace voram_py_core {

namespace {

bool is_white_space(char32_t c) noexcept {
  // U+200B (zero width space) is not in this set, so it blocks trimming.
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// The text without its leading and trailing white space.
std::string_view trim_white_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t next = begin;
    // decode_utf8 moves `next` past one character, and `begin` advances only past white space. It
    // therefore stops on the first byte of the first character that is not white space.
    if (!is_white_space(voram_client::text::decode_utf8(text, next))) break;
    begin = next;
  }
  // The end: the position after the last character that is not white space.
  std::size_t end = begin;
  for (std::size_t i = begin; i < text.size();) {
    const bool space = is_white_space(voram_client::text::decode_utf8(text, i));
    // Because decode_utf8 has already advanced `i`, `end` lands on the byte after a non-space
    // character. For " DESC\n": begin=1, end=5 after 'C', and the newline leaves end unchanged, so
    // the result is "DESC". For all-white text, begin reaches the size and the result is empty.
    if (!space) end = i;
  }
  return text.substr(begin, end - begin);
}

}  // namespace

std::optional<bool> parse_order_str(std::string_view text) {
  const std::string word = ascii_lower(trim_white_space(text));
  if (word == "a" || word == "asc" || word == "ascending") return false;
  if (word == "d" || word == "desc" || word == "descending") return true;
  return std::nullopt;
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::optional<AggregationKind> breakdown_aggregation_kind(std::string_view name) {
  if (name == "sum") return AggregationKind::Sum;
  if (name == "avg") return AggregationKind::Avg;
  if (name == "median") return AggregationKind::Median;
  if (name == "unique") return AggregationKind::Unique;
  return std::nullopt;
}

std::optional<AggregationKind> group_by_aggregation_kind(std::string_view name) {
  const std::string lower = ascii_lower(name);
  // "average" is accepted only for grouping. Lower-casing first turns "SUM" into "sum" for the
  // exact check, but " sum" still fails because nothing is trimmed.
  if (lower == "average") return AggregationKind::Avg;
  return breakdown_aggregation_kind(lower);
}

std::string unknown_group_by_aggregation_message(std::string_view name) {
  return "Unknown aggregation type: '" + std::string(name) + "'. Must be one of: sum, avg, median, unique";
}

std::string unknown_breakdown_aggregation_message(std::string_view name) {
  return "Unknown aggregation type: " + std::string(name);
}

std::optional<LevelOperationKind> level_operation_kind(std::string_view type) {
  const std::string lower = ascii_lower(type);
  if (lower == "sort") return LevelOperationKind::Sort;
  if (lower == "filter") return LevelOperationKind::Filter;
  if (lower == "limit") return LevelOperationKind::Limit;
  return std::nullopt;
}

std::string unknown_level_operation_message(std::string_view type) {
  return "Unknown level operation type: " + std::string(type);
}

}  // namespace voram_py_core
