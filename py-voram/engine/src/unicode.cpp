/*
 * Trims Unicode white space from UTF-8 text, lower-cases it, and turns arbitrary bytes into
 * well-formed UTF-8, all on top of the shared UTF-8 decode and append helpers. ASCII is handled
 * inline, while other code points use one lazily made Unicode locale for letter tests and simple
 * case mapping.
 */
#include "voram_engine/unicode.hpp"

#include <locale.h>
#include <wctype.h>

#include "voram_client/text.hpp"

namespace voram_engine::unicode {

namespace {

using voram_client::text::append_utf8;
using voram_client::text::decode_utf8;
using voram_client::text::is_valid_utf8;

// Accepts space and tab through carriage return in ASCII, then a fixed list plus the run 0x2000 to
// 0x200A.
bool is_white_space(char32_t c) noexcept {
  if (c <= 0x7F) return c == ' ' || (c >= 0x09 && c <= 0x0D);
  switch (c) {
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

// The locale whose character classes are Unicode's; made once, never freed. Null when the C
// library lacks it, and then only ASCII letters change case.
locale_t unicode_locale() {
  // A function-local static, so newlocale runs once, on first use, even when several threads call
  // at the same time.
  static const locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  return loc;
}

// Maps one code point to one; ASCII never touches the locale, and without the locale other code
// points come back unchanged.
char32_t simple_lower(char32_t c) {
  if (c < 0x80) return (c >= 'A' && c <= 'Z') ? c + 32 : c;
  locale_t loc = unicode_locale();
  if (loc == static_cast<locale_t>(nullptr)) return c;
  return static_cast<char32_t>(towlower_l(static_cast<wint_t>(c), loc));
}

bool is_letter(char32_t c) {
  if (c < 0x80) return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
  locale_t loc = unicode_locale();
  return loc != static_cast<locale_t>(nullptr) && iswalpha_l(static_cast<wint_t>(c), loc) != 0;
}

}  // namespace

std::string_view trim(std::string_view text) noexcept {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t next = begin;
    if (!is_white_space(decode_utf8(text, next))) break;
    begin = next;
  }
  std::size_t end = text.size();
  while (end > begin) {
    // Step back to the start of the last character.
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    std::size_t next = start;
    // Also stop when the character found does not end exactly at end, so trimming never cuts into
    // a multi-byte sequence.
    if (!is_white_space(decode_utf8(text, next)) || next != end) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

std::string to_lower(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // The last code point read, used only to choose the sigma form.
  char32_t previous = 0;
  for (std::size_t i = 0; i < text.size();) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x80) {
      out.push_back(static_cast<char>(byte >= 'A' && byte <= 'Z' ? byte + 32 : byte));
      previous = byte;
      ++i;
      continue;
    }
    const char32_t c = decode_utf8(text, i);
    if (c == 0x130) {
      // Capital I with dot above lower-cases to two characters.
      out.push_back('i');
      append_utf8(out, 0x307);
    } else if (c == 0x3A3) {
      // Capital sigma ends a word as the final form.
      std::size_t peek = i;
      const bool followed = peek < text.size() && is_letter(decode_utf8(text, peek));
      // Example: "AΣ" gives final ς (0x3C2) because A is a letter and nothing follows; "ΣA" gives
      // σ (0x3C3) because no letter precedes.
      append_utf8(out, is_letter(previous) && !followed ? 0x3C2 : 0x3C3);
    } else {
      append_utf8(out, simple_lower(c));
    }
    previous = c;
  }
  return out;
}

std::string lossy_utf8(std::string_view bytes) {
  // Valid input is copied unchanged; otherwise each code point decode_utf8 yields is re-encoded
  // with append_utf8.
  if (is_valid_utf8(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() + 8);
  for (std::size_t i = 0; i < bytes.size();) append_utf8(out, decode_utf8(bytes, i));
  return out;
}

}  // namespace voram_engine::unicode
