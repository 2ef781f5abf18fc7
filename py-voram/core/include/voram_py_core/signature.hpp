// Binding a call's arguments to a parameter list, and the exact texts of its errors.
//
// Every parameter is positional-or-keyword; the first `required` ones have no default. The
// Python side feeds these rules the count of positional arguments and each keyword's UTF-8 name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "voram_client/result.hpp"

namespace voram_py_core {

struct Signature {
  std::string_view description;               // "col()", "NodeMetadata.__new__()"
  std::span<const std::string_view> params;   // at most 64, in declaration order
  std::size_t required = 0;                   // the leading parameters without a default
};

// The error text when `given` positional arguments are too many, or nothing.
std::optional<std::string> check_positional_count(const Signature& sig, std::size_t given);

// The parameter that a keyword argument fills, given `positional` arguments before it: its index,
// or the error text (a name of no parameter, or one already filled by position).
voram_client::Result<std::size_t, std::string> keyword_slot(const Signature& sig, std::string_view keyword,
                                                            std::size_t positional);

// The error text naming every required parameter left without an argument, or nothing.
// Bit i of `filled` is set when parameter i received an argument.
std::optional<std::string> check_missing(const Signature& sig, std::uint64_t filled);

// "'{type}' object cannot be converted to '{target}'"
std::string type_check_message(std::string_view type_name, std::string_view target);
// "argument '{name}': {message}"
std::string argument_prefix_message(std::string_view name, std::string_view message);
// "expected tuple of length {expected}, but got tuple of length {got}"
std::string tuple_length_message(std::size_t expected, std::size_t got);

}  // namespace voram_py_core
