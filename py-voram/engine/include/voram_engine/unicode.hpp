// Text helpers over UTF-8 that settings and format names share.
#pragma once

#include <string>
#include <string_view>

namespace voram_engine::unicode {

// Removes leading and trailing characters of the Unicode White_Space property.
std::string_view trim(std::string_view text) noexcept;

// Full Unicode lower-casing (the unconditional mappings, final sigma included). Invalid UTF-8
// decodes as U+FFFD.
std::string to_lower(std::string_view text);

// The bytes as UTF-8 text, each invalid sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);

}  // namespace voram_engine::unicode
