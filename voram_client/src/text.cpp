/*
 * Formats integers and doubles into strings, turns UTF-8 into code points and back, and renders
 * strings in a quoted, escaped debug form. The JSON and debug float forms both take the shortest
 * round-trip digits from shortest_digits and print them in positional or exponential form, but
 * with different cut-over rules. Unicode class tests search sorted range tables through in_ranges.
 * decode_utf8 is shared by the validator and the debug quoter, and replaces any malformed sequence
 * with U+FFFD while advancing one byte.
 */
#include "voram_client/text.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>

namespace voram_client::text {
namespace {

struct CodeRange {
  char32_t lo, hi;
};
#include "unicode_tables.inc"

// Relies on table being sorted by lo, with no ranges overlapping. upper_bound finds the first
// range starting above c, so only the range just before it can hold c. For example, with
// {10,20},{30,40}, c=35 lands before the end, checks {30,40}, and is found.
template <std::size_t N>
bool in_ranges(const CodeRange (&table)[N], char32_t c) noexcept {
  auto it = std::upper_bound(std::begin(table), std::end(table), c,
                             [](char32_t v, const CodeRange& r) { return v < r.lo; });
  return it != std::begin(table) && c <= (it - 1)->hi;
}

// The shortest decimal digits that read back as |v| (v finite, non-zero), and the exponent e
// such that |v| = 0.d1d2d3... * 10^e, i.e. the position of the decimal point after the digits.
struct Shortest {
  char digits[24];
  int n;      // number of digits
  int point;  // m: the value is digits * 10^(point - n)
};

// For 1234.5, to_chars gives "1.2345e+03", so digits are "12345", n=5, and point=4. For 0.00012,
// it gives "1.2e-04", so digits are "12" and point=-3.
Shortest shortest_digits(double v) noexcept {
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, std::fabs(v), std::chars_format::scientific);
  Shortest s{};
  const char* p = buf;
  const char* end = res.ptr;
  while (p < end && *p != 'e') {
    if (*p != '.') s.digits[s.n++] = *p;
    ++p;
  }
  int exp = 0;
  if (p < end) {
    ++p;  // 'e'
    std::from_chars(*p == '+' ? p + 1 : p, end, exp);
  }
  while (s.n > 1 && s.digits[s.n - 1] == '0') --s.n;
  // Scientific form is d.ddd×10^exp, which is 0.dddd×10^(exp+1), so the point sits exp+1 places
  // after the first digit.
  s.point = exp + 1;
  return s;
}

char* put_zeros(char* p, int count) {
  for (int i = 0; i < count; ++i) *p++ = '0';
  return p;
}

char* put_digits(char* p, const char* d, int n) {
  std::memcpy(p, d, static_cast<std::size_t>(n));
  return p + n;
}

// Writes d.ddd followed by 'e' and the exponent without a plus sign. For example, digits "15" with
// point 301 give "1.5e300", and a single digit 1 with point -5 gives "1e-6".
char* put_exponential(char* p, const Shortest& s) {
  *p++ = s.digits[0];
  if (s.n > 1) {
    *p++ = '.';
    p = put_digits(p, s.digits + 1, s.n - 1);
  }
  *p++ = 'e';
  return std::to_chars(p, p + 8, s.point - 1).ptr;
}

// Positional notation with at least one digit after the point.
char* put_positional(char* p, const Shortest& s) {
  // With point -3 and digits "12", this writes "0." then three zeros and then "12", which is
  // 0.00012.
  if (s.point <= 0) {
    *p++ = '0';
    *p++ = '.';
    p = put_zeros(p, -s.point);
    return put_digits(p, s.digits, s.n);
  }
  // With digits "15" and point 4, this writes "15", then two zeros, then ".0", which is 1500.0.
  if (s.point >= s.n) {
    p = put_digits(p, s.digits, s.n);
    p = put_zeros(p, s.point - s.n);
    *p++ = '.';
    *p++ = '0';
    return p;
  }
  p = put_digits(p, s.digits, s.point);
  *p++ = '.';
  return put_digits(p, s.digits + s.point, s.n - s.point);
}

}  // namespace

template <class Int>
void append_int(std::string& out, Int v) {
  // 24 bytes hold the 20 digits of the largest 64-bit unsigned value or the sign and 19 digits of
  // the most negative signed one.
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, res.ptr);
}
// The template is defined only here, so these explicit instantiations are the integer types
// callers can use.
template void append_int<int>(std::string&, int);
template void append_int<unsigned>(std::string&, unsigned);
template void append_int<long>(std::string&, long);
template void append_int<unsigned long>(std::string&, unsigned long);
template void append_int<long long>(std::string&, long long);
template void append_int<unsigned long long>(std::string&, unsigned long long);
template void append_int<signed char>(std::string&, signed char);
template void append_int<unsigned char>(std::string&, unsigned char);
template void append_int<short>(std::string&, short);
template void append_int<unsigned short>(std::string&, unsigned short);

// Writes into buf, which must hold kFloatChars bytes, and returns the count of bytes written.
// signbit keeps the sign of negative zero, so -0.0 becomes "-0.0".
std::size_t json_float_chars(double value, char* buf) {
  char* p = buf;
  if (std::signbit(value)) *p++ = '-';
  if (value == 0) {
    std::memcpy(p, "0.0", 3);
    return static_cast<std::size_t>(p + 3 - buf);
  }
  const Shortest s = shortest_digits(value);
  const int k = s.point - s.n;
  // Together, these clauses choose positional form whenever point lies in [-4, 16]. 1e15 (point
  // 16) prints as "1000000000000000.0", and 1e-5 (point -4) as "0.00001", while 1e16 (point 17)
  // prints as "1e16".
  if ((k >= 0 && s.point <= 16) || (s.point >= 1 && s.point <= 16) || (s.point >= -4 && s.point <= 0)) {
    p = put_positional(p, s);
  } else {
    p = put_exponential(p, s);
  }
  return static_cast<std::size_t>(p - buf);
}

void append_json_float(std::string& out, double value) {
  char buf[kFloatChars];
  out.append(buf, json_float_chars(value, buf));
}

void append_debug_float(std::string& out, double value) {
  if (std::isnan(value)) {
    out.append("NaN");
    return;
  }
  if (std::signbit(value)) out.push_back('-');
  if (std::isinf(value)) {
    out.append("inf");
    return;
  }
  if (value == 0) {
    out.append("0.0");
    return;
  }
  const Shortest s = shortest_digits(value);
  const double mag = std::fabs(value);
  char buf[kFloatChars];
  // The debug cut-over uses magnitude rather than point, so 1e-5 prints here as "1e-5" but as
  // "0.00001" in JSON form.
  char* end = mag >= 1e-4 && mag < 1e16 ? put_positional(buf, s) : put_exponential(buf, s);
  out.append(buf, end);
}

bool is_printable(char32_t c) noexcept { return !in_ranges(kNotPrintable, c); }
bool is_grapheme_extend(char32_t c) noexcept { return in_ranges(kGraphemeExtend, c); }

// Requires i < s.size(). On success, i moves past the whole sequence; on any malformed input it
// moves exactly one byte and U+FFFD is returned.
char32_t decode_utf8(std::string_view s, std::size_t& i) noexcept {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  // Lead bytes 0x80–0xBF are continuation bytes, so they get length 0 and are rejected, along with
  // leads above 0xF4 and sequences running past the end.
  int len = b0 >= 0xF0 ? 4 : b0 >= 0xE0 ? 3 : b0 >= 0xC0 ? 2 : 0;
  if (len == 0 || b0 > 0xF4 || i + len > s.size()) {
    ++i;
    return 0xFFFD;
  }
  // The lead's payload mask is 0x7F >> len, giving 0x1F, 0x0F or 0x07. For C3 A9, c is 0x03 and
  // then (0x03<<6)|0x29 = 0xE9.
  char32_t c = b0 & (0x7F >> len);
  for (int k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) {
      ++i;
      return 0xFFFD;
    }
    c = (c << 6) | (b & 0x3F);
  }
  static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
  // kMin rejects overlong forms, such as C0 80 for U+0000, and the second test rejects code points
  // above U+10FFFF and UTF-16 surrogates.
  if (c < kMin[len] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
    ++i;
    return 0xFFFD;
  }
  i += static_cast<std::size_t>(len);
  return c;
}

bool is_valid_utf8(std::string_view s) noexcept {
  for (std::size_t i = 0; i < s.size();) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    const std::size_t start = i;
    // A real U+FFFD takes three bytes; a replacement for a bad byte advances by one.
    if (decode_utf8(s, i) == 0xFFFD && i - start != 3) return false;
  }
  return true;
}

// Chooses 1 to 4 bytes by range; for example, U+00E9 becomes C3 A9 and U+1F600 becomes F0 9F 98
// 80.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

void append_debug_str(std::string& out, std::string_view s) {
  out.push_back('"');
  std::size_t i = 0;
  while (i < s.size()) {
    // Printable ASCII other than the quote and the backslash goes straight through.
    const auto b = static_cast<unsigned char>(s[i]);
    if (b >= 0x20 && b < 0x7F && b != '"' && b != '\\') {
      out.push_back(static_cast<char>(b));
      ++i;
      continue;
    }
    const std::size_t start = i;
    const char32_t c = decode_utf8(s, i);
    switch (c) {
      case U'\0': out.append("\\0"); continue;
      case U'\t': out.append("\\t"); continue;
      case U'\r': out.append("\\r"); continue;
      case U'\n': out.append("\\n"); continue;
      case U'\\': out.append("\\\\"); continue;
      case U'"': out.append("\\\""); continue;
      default: break;
    }
    // Printable code points are copied as their original bytes from start to i, not re-encoded.
    if (!is_grapheme_extend(c) && is_printable(c)) {
      out.append(s.data() + start, i - start);
      continue;
    }
    out.append("\\u{");
    char buf[8];
    auto res = std::to_chars(buf, buf + sizeof buf, static_cast<std::uint32_t>(c), 16);
    out.append(buf, res.ptr);
    out.push_back('}');
  }
  out.push_back('"');
}

}  // namespace voram_client::text
