// The one error of every JSON reader: a message, with a line and a column when it was raised
// while reading text.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "voram_client/json/value.hpp"
#include "voram_client/result.hpp"

namespace voram_client::json {

struct Error {
  std::string message;
  // Both 0 when the error carries no position. Both count from 1: the column is the number of
  // bytes of that line up to and including the character at which reading stopped.
  std::uint32_t line = 0;
  std::uint32_t column = 0;

  Error() = default;
  explicit Error(std::string msg) : message(std::move(msg)) {}
  Error(std::string msg, std::uint32_t l, std::uint32_t c) : message(std::move(msg)), line(l), column(c) {}

  bool has_position() const noexcept { return line != 0; }
  // "{message}" or "{message} at line {line} column {column}".
  std::string to_string() const;

  friend bool operator==(const Error&, const Error&) = default;
};

template <class T>
using Result = voram_client::Result<T, Error>;

// The standard reading errors. `found` is a description from `describe` (or "unit variant").
Error invalid_type(std::string_view found, std::string_view expected);
Error invalid_value(std::string_view found, std::string_view expected);
Error invalid_length(std::size_t length, std::string_view expected);
Error missing_field(std::string_view field);
Error duplicate_field(std::string_view field);
Error unknown_variant(std::string_view name, std::span<const std::string_view> variants);
Error unknown_field(std::string_view name, std::span<const std::string_view> fields);

// Description of a found value: "null", "boolean `true`", "integer `5`", "floating point `1.0`",
// "string \"x\"", "sequence", "map".
std::string describe(const Value& v);
std::string describe_u64(std::uint64_t v);
std::string describe_i64(std::int64_t v);
std::string describe_f64(double v);
std::string describe_str(std::string_view s);
inline constexpr std::string_view kFoundUnitVariant = "unit variant";
inline constexpr std::string_view kFoundSequence = "sequence";
inline constexpr std::string_view kFoundMap = "map";
inline constexpr std::string_view kFoundNull = "null";

// "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
std::string name_list(std::span<const std::string_view> names);

}  // namespace voram_client::json
