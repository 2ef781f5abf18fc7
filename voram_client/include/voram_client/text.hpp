// Text forms shared by the JSON writer, the reading errors and the debug text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace voram_client::text {

// Shortest round-trip float text of the JSON writer: 1.0, 1e16, 0.00001, 1e-6, -0.0.
// The value must be finite (the writer writes null for the others).
void append_json_float(std::string& out, double value);
// The same into `buf`, which holds at least kFloatChars bytes; returns the length.
inline constexpr std::size_t kFloatChars = 32;
std::size_t json_float_chars(double value, char* buf);

// Float text of the debug form: positional for 0 and magnitudes in [1e-4, 1e16)
// (1.0, 0.0001, -0.0), otherwise exponential (1e16, 1.5e-5); NaN, inf, -inf.
void append_debug_float(std::string& out, double value);

// The debug form of a text: quoted; \" \\ \t \r \n \0; characters that cannot be printed and
// grapheme extenders as \u{hex}; everything else unchanged.
void append_debug_str(std::string& out, std::string_view s);

bool is_printable(char32_t c) noexcept;
bool is_grapheme_extend(char32_t c) noexcept;

// Decodes one UTF-8 sequence at s[i]; advances i. Invalid bytes decode as U+FFFD one at a time.
char32_t decode_utf8(std::string_view s, std::size_t& i) noexcept;
void append_utf8(std::string& out, char32_t c);

// True when the bytes are strict UTF-8: no overlong forms, no encoded surrogates, nothing above
// U+10FFFF (the bytes EF BF BD of a real U+FFFD are valid).
bool is_valid_utf8(std::string_view s) noexcept;

template <class Int>
void append_int(std::string& out, Int v);

}  // namespace voram_client::text
