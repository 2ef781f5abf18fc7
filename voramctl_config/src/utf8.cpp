/*
 * Checks that a byte string is strict UTF-8 by decoding one character at a time and rejecting bad
 * lead or continuation bytes, truncated sequences, overlong forms, surrogates and code points
 * above U+10FFFF.
 */
#include "utf8.hpp"

namespace voramctl_config {

bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  const std::size_t n = s.size();
  while (i < n) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t len;
    char32_t cp;
    // 0xC0 and 0xC1 could only start overlong two-byte forms, so 0xC2 is the lowest two-byte lead;
    // a lone continuation byte (0x80–0xBF) falls to the final else.
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
      cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      cp = c & 0x07;
    } else {
      return false;
    }
    if (n - i < len) return false;
    for (std::size_t k = 1; k < len; ++k) {
      const auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    // Examples: E0 80 80 decodes to 0 (<0x800, overlong); ED A0 80 decodes to 0xD800 (surrogate);
    // F4 90 80 80 decodes to 0x110000 (too high); each returns false.
    if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    i += len;
  }
  return true;
}

}  // namespace voramctl_config
