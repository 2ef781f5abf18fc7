/*
 * Parses absolute URL text into a Url of scheme, credentials, host, port, path, query and
 * fragment, writes it back with href, and masks passwords in URL text. parse removes whitespace,
 * reads the scheme, cuts the fragment and then the query off the end, splits any authority into
 * userinfo, host and port, and normalises the path, percent-encoding each piece with its own
 * encode set. parse_host chooses between bracketed IPv6, an opaque host for non-special schemes,
 * and domain-to-ASCII with punycode and an IPv4 check for special ones. Failures return an Err
 * holding one of the fixed messages.
 */
#include "voram_engine/url.hpp"

#include <array>
#include <charconv>
#include <cstdint>
#include <vector>

#include "voram_client/text.hpp"
#include "voram_engine/unicode.hpp"

namespace voram_engine::url {

using voram_client::Err;
using voram_client::Result;

namespace {

constexpr std::string_view kRelativeWithoutBase = "relative URL without a base";
constexpr std::string_view kEmptyHost = "empty host";
constexpr std::string_view kInvalidPort = "invalid port number";
constexpr std::string_view kInvalidIpv4 = "invalid IPv4 address";
constexpr std::string_view kInvalidIpv6 = "invalid IPv6 address";
constexpr std::string_view kInvalidDomainCharacter = "invalid domain character";
constexpr std::string_view kInvalidIdn = "invalid international domain name";

// Each parser returns this as the error side of its Result.
Err<std::string> fail(std::string_view message) { return Err{std::string(message)}; }

bool is_alpha(char c) noexcept { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }
bool is_hex(char c) noexcept { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
int hex_value(char c) noexcept {
  if (is_digit(c)) return c - '0';
  // Only called after is_hex; OR-ing 0x20 folds an upper-case hex letter to lower case, so 'B'
  // (0x42) becomes 'b' and yields 11.
  return (c | 0x20) - 'a' + 10;
}
char lower(char c) noexcept { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

std::optional<std::uint16_t> default_port(std::string_view scheme) noexcept {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

// "file" is special though it has no default port; the other special schemes are exactly those
// default_port knows.
bool special_scheme(std::string_view scheme) noexcept { return scheme == "file" || default_port(scheme); }

// ------------------------------------------------------------------ percent-encoding

enum class EncodeSet { C0Control, Fragment, Query, SpecialQuery, Path, Userinfo };

// Bytes below 0x20 or above 0x7E, which include every byte of a multi-byte UTF-8 character, are
// encoded in every set. The sets nest: SpecialQuery is Query plus the apostrophe, Path is Query
// plus ? ` { }, and Userinfo is Path plus more.
bool in_set(unsigned char c, EncodeSet set) noexcept {
  if (c < 0x20 || c > 0x7E) return true;
  switch (set) {
    case EncodeSet::C0Control:
      return false;
    case EncodeSet::Fragment:
      return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
    case EncodeSet::SpecialQuery:
      if (c == '\'') return true;
      [[fallthrough]];
    case EncodeSet::Query:
      return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
    case EncodeSet::Userinfo:
      if (c == '/' || c == ':' || c == ';' || c == '=' || c == '@' || (c >= '[' && c <= '^') || c == '|') return true;
      [[fallthrough]];
    case EncodeSet::Path:
      return in_set(c, EncodeSet::Query) || c == '?' || c == '`' || c == '{' || c == '}';
  }
  return false;
}

// Appends to out rather than replacing it and writes upper-case hex, so byte 0xC3 becomes "%C3".
void percent_encode(std::string& out, std::string_view text, EncodeSet set) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (in_set(c, set)) {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    } else {
      out.push_back(ch);
    }
  }
}

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Only a '%' followed by two hex digits is decoded, so "%41b" gives "Ab"; "%4g", or a '%'
    // without two characters after it, is copied as it is.
    if (text[i] == '%' && i + 2 < text.size() && is_hex(text[i + 1]) && is_hex(text[i + 2])) {
      out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

// ------------------------------------------------------------------ hosts

bool forbidden_host_code_point(char c) noexcept {
  switch (c) {
    case '\0': case '\t': case '\n': case '\r': case ' ': case '#': case '/': case ':': case '<':
    case '>': case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
      return true;
    default:
      return false;
  }
}

bool forbidden_domain_code_point(char c) noexcept {
  const auto u = static_cast<unsigned char>(c);
  // Adds every C0 control, '%' and DEL to the host set, for hosts of special schemes after
  // decoding.
  return forbidden_host_code_point(c) || u < 0x20 || c == '%' || u == 0x7F;
}

// One IPv4 part: decimal, "0x" hexadecimal or leading-zero octal; nullopt when it is none.
std::optional<std::uint64_t> ipv4_number(std::string_view part) {
  if (part.empty()) return std::nullopt;
  // Examples: "0x1F" reads as 31, "010" as octal 8, and "09" fails since 9 is not an octal digit;
  // a bare "0x" counts as zero.
  int radix = 10;
  if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    radix = 16;
    part.remove_prefix(2);
  } else if (part.size() >= 2 && part[0] == '0') {
    radix = 8;
    part.remove_prefix(1);
  }
  if (part.empty()) return 0;
  std::uint64_t value = 0;
  for (char c : part) {
    int digit = -1;
    if (radix == 16 && is_hex(c)) digit = hex_value(c);
    if (radix == 10 && is_digit(c)) digit = c - '0';
    if (radix == 8 && c >= '0' && c <= '7') digit = c - '0';
    if (digit < 0) return std::nullopt;
    // Anything above 2^32 is refused later; keep the value from wrapping.
    if (value <= (std::uint64_t{1} << 40)) value = value * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(digit);
  }
  return value;
}

// Always returns at least one part: "a..b" gives "a", "", "b", and "a." ends with an empty part.
std::vector<std::string_view> split_dots(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t dot = text.find('.', start);
    parts.push_back(text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return parts;
}

// Decides whether a special host must be read as IPv4: after dropping one trailing empty label,
// true when the last label is all decimal digits or a valid "0x" number. Example: "a.1." and
// "x.0x1f" are true, "1.a" and "" are false.
bool ends_in_a_number(std::string_view host) {
  std::vector<std::string_view> parts = split_dots(host);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  std::string_view last = parts.back();
  if (!last.empty()) {
    bool digits = true;
    for (char c : last) digits = digits && is_digit(c);
    if (digits) return true;
  }
  return last.size() >= 2 && last[0] == '0' && (last[1] == 'x' || last[1] == 'X') && ipv4_number(last).has_value();
}

Result<std::string, std::string> parse_ipv4(std::string_view host) {
  std::vector<std::string_view> parts = split_dots(host);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return fail(kInvalidIpv4);
  std::vector<std::uint64_t> numbers;
  for (std::string_view part : parts) {
    auto number = ipv4_number(part);
    if (!number) return fail(kInvalidIpv4);
    numbers.push_back(*number);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return fail(kInvalidIpv4);
  }
  const std::uint64_t limit = std::uint64_t{1} << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return fail(kInvalidIpv4);
  std::uint64_t address = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    if (!out.empty()) out.push_back('.');
    out += std::to_string((address >> shift) & 0xFF);
  }
  return out;
}

// Reads up to eight 16-bit pieces, remembering in compress the piece index where "::" stood, then
// moves the pieces written after it to the end; output is lower-case hex inside brackets.
Result<std::string, std::string> parse_ipv6(std::string_view input) {
  std::array<std::uint16_t, 8> address{};
  std::size_t piece = 0;
  std::optional<std::size_t> compress;
  std::size_t p = 0;
  auto at = [&](std::size_t i) -> int { return i < input.size() ? static_cast<unsigned char>(input[i]) : -1; };
  if (at(p) == ':') {
    if (at(p + 1) != ':') return fail(kInvalidIpv6);
    p += 2;
    compress = ++piece;
  }
  while (at(p) != -1) {
    if (piece == 8) return fail(kInvalidIpv6);
    // A colon here is the second of a "::", since a single separating colon was already consumed
    // after the previous piece.
    if (at(p) == ':') {
      if (compress) return fail(kInvalidIpv6);
      ++p;
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    std::size_t length = 0;
    // At most four hex digits per piece; a fifth falls through to the check below and fails.
    while (length < 4 && at(p) != -1 && is_hex(static_cast<char>(at(p)))) {
      value = value * 16 + static_cast<unsigned>(hex_value(static_cast<char>(at(p))));
      ++p;
      ++length;
    }
    // Dotted IPv4 is allowed only where at least two pieces remain; rewind over the digits just
    // read as hex and reread them as decimal.
    if (at(p) == '.') {
      if (length == 0 || piece > 6) return fail(kInvalidIpv6);
      p -= length;
      int numbers_seen = 0;
      while (at(p) != -1) {
        int ipv4_piece = -1;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4) {
            ++p;
          } else {
            return fail(kInvalidIpv6);
          }
        }
        if (at(p) == -1 || !is_digit(static_cast<char>(at(p)))) return fail(kInvalidIpv6);
        while (at(p) != -1 && is_digit(static_cast<char>(at(p)))) {
          const int number = at(p) - '0';
          if (ipv4_piece == -1) {
            ipv4_piece = number;
          } else if (ipv4_piece == 0) {
            return fail(kInvalidIpv6);
          } else {
            ipv4_piece = ipv4_piece * 10 + number;
          }
          if (ipv4_piece > 255) return fail(kInvalidIpv6);
          ++p;
        }
        address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return fail(kInvalidIpv6);
      break;
    }
    if (at(p) == ':') {
      ++p;
      // A piece followed by a single trailing colon, as in "1:", fails.
      if (at(p) == -1) return fail(kInvalidIpv6);
    } else if (at(p) != -1) {
      return fail(kInvalidIpv6);
    }
    address[piece++] = static_cast<std::uint16_t>(value);
  }
  if (compress) {
    // Example: "1::2" leaves 1 at piece 0, compress at 2 and 2 at piece 2; one swap moves 2 to
    // piece 7, giving [1,0,0,0,0,0,0,2].
    std::size_t swaps = piece - *compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[*compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return fail(kInvalidIpv6);
  }
  // Serialise, compressing the first longest run of two or more zero pieces.
  std::size_t best_start = 8, best_len = 1;
  // best_len starts at 1 so a lone zero piece is never compressed, and the strict comparison keeps
  // the first of equally long runs.
  for (std::size_t i = 0; i < 8;) {
    if (address[i] != 0) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < 8 && address[j] == 0) ++j;
    if (j - i > best_len) {
      best_start = i;
      best_len = j - i;
    }
    i = j;
  }
  std::string out = "[";
  for (std::size_t i = 0; i < 8; ++i) {
    if (i == best_start) {
      // Elsewhere one ':' suffices because the previous piece already wrote its separator; "1::"
      // thus prints as "[1::]".
      out += i == 0 ? "::" : ":";
      i += best_len - 1;
      continue;
    }
    char buf[8];
    // Base 16 gives lower-case digits without leading zeros, so 0x00AB prints as "ab".
    auto res = std::to_chars(buf, buf + sizeof buf, address[i], 16);
    out.append(buf, res.ptr);
    if (i != 7) out.push_back(':');
  }
  out.push_back(']');
  return out;
}

// Punycode (RFC 3492) of one label's code points.
std::optional<std::string> punycode(const std::u32string& label) {
  // After copying the ASCII code points and a '-' if there were any, each larger code point is
  // encoded in increasing order as a delta written in variable-length base-36 digits whose
  // thresholds follow bias. Returns nullopt when delta would pass 2^32 - 1.
  constexpr std::uint32_t base = 36, tmin = 1, tmax = 26, skew = 38, damp = 700;
  // Digit values 0 to 25 map to 'a' to 'z' and 26 to 35 to '0' to '9'.
  auto digit = [](std::uint32_t d) { return static_cast<char>(d < 26 ? 'a' + d : '0' + (d - 26)); };
  // Recomputes bias after each encoded code point from the delta just written and the count
  // handled so far.
  auto adapt = [&](std::uint32_t delta, std::uint32_t points, bool first) {
    delta = first ? delta / damp : delta / 2;
    delta += delta / points;
    std::uint32_t k = 0;
    while (delta > ((base - tmin) * tmax) / 2) {
      delta /= base - tmin;
      k += base;
    }
    return k + (base - tmin + 1) * delta / (delta + skew);
  };
  std::string out;
  for (char32_t c : label) {
    if (c < 0x80) out.push_back(static_cast<char>(c));
  }
  const std::uint32_t basic = static_cast<std::uint32_t>(out.size());
  std::uint32_t handled = basic;
  if (basic > 0) out.push_back('-');
  std::uint32_t n = 0x80, delta = 0, bias = 72;
  while (handled < label.size()) {
    // m becomes the smallest code point not yet handled, at least n.
    std::uint32_t m = 0x10FFFF + 1;
    for (char32_t c : label) {
      if (c >= n && c < m) m = c;
    }
    // Moving from n to m costs one delta step per handled code point for each value in between.
    const std::uint64_t step = std::uint64_t{m - n} * (handled + 1);
    if (delta + step > 0xFFFFFFFFu) return std::nullopt;
    delta += static_cast<std::uint32_t>(step);
    n = m;
    for (char32_t c : label) {
      if (c < n && ++delta == 0) return std::nullopt;
      if (c != n) continue;
      std::uint32_t q = delta;
      for (std::uint32_t k = base;; k += base) {
        const std::uint32_t t = k <= bias ? tmin : k >= bias + tmax ? tmax : k - bias;
        if (q < t) break;
        out.push_back(digit(t + (q - t) % (base - t)));
        q = (q - t) / (base - t);
      }
      out.push_back(digit(q));
      bias = adapt(delta, handled + 1, handled == basic);
      delta = 0;
      ++handled;
    }
    ++delta;
    ++n;
  }
  return out;
}

// Domain to ASCII: lower-cased, full stops unified, non-ASCII labels as "xn--" punycode.
Result<std::string, std::string> domain_to_ascii(std::string_view domain) {
  // Invalid bytes are made valid UTF-8 first so decoding and lower-casing see whole characters.
  const std::string lowered = unicode::to_lower(unicode::lossy_utf8(domain));
  std::string out;
  std::u32string label;
  bool ascii = true;
  // An all-ASCII label is copied; any other becomes "xn--" plus its punycode, and a label punycode
  // rejects fails the whole domain.
  auto flush = [&]() -> bool {
    if (ascii) {
      for (char32_t c : label) out.push_back(static_cast<char>(c));
    } else {
      auto encoded = punycode(label);
      if (!encoded) return false;
      out += "xn--";
      out += *encoded;
    }
    label.clear();
    ascii = true;
    return true;
  };
  for (std::size_t i = 0; i < lowered.size();) {
    char32_t c = voram_client::text::decode_utf8(lowered, i);
    // Ideographic, fullwidth and halfwidth full stops separate labels just like '.'.
    if (c == 0x3002 || c == 0xFF0E || c == 0xFF61) c = '.';
    if (c == '.') {
      if (!flush()) return fail(kInvalidIdn);
      out.push_back('.');
      continue;
    }
    if (c == 0xFFFD) return fail(kInvalidIdn);
    if (c >= 0x80) ascii = false;
    label.push_back(c);
  }
  if (!flush()) return fail(kInvalidIdn);
  return out;
}

Result<std::string, std::string> parse_host(std::string_view input, bool special) {
  if (!input.empty() && input.front() == '[') {
    if (input.back() != ']') return fail(kInvalidIpv6);
    return parse_ipv6(input.substr(1, input.size() - 2));
  }
  if (!special) {
    for (char c : input) {
      if (forbidden_host_code_point(c)) return fail(kInvalidDomainCharacter);
    }
    std::string out;
    percent_encode(out, input, EncodeSet::C0Control);
    return out;
  }
  std::string ascii = VORAM_TRY(domain_to_ascii(percent_decode(input)));
  if (ascii.empty()) return fail(kEmptyHost);
  for (char c : ascii) {
    if (forbidden_domain_code_point(c)) return fail(kInvalidDomainCharacter);
  }
  if (ends_in_a_number(ascii)) return parse_ipv4(ascii);
  return ascii;
}

// ------------------------------------------------------------------ paths

bool single_dot(std::string_view s) {
  // A dot segment is "." or "%2e" in either case; double_dot accepts any pair of these, such as
  // "..", ".%2E" or "%2e%2e".
  return s == "." || (s.size() == 3 && s[0] == '%' && s[1] == '2' && lower(s[2]) == 'e');
}

bool double_dot(std::string_view s) {
  auto dot_at = [&](std::size_t& i) {
    if (i < s.size() && s[i] == '.') {
      ++i;
      return true;
    }
    if (i + 3 <= s.size() && s[i] == '%' && s[i + 1] == '2' && lower(s[i + 2]) == 'e') {
      i += 3;
      return true;
    }
    return false;
  };
  std::size_t i = 0;
  return dot_at(i) && dot_at(i) && i == s.size();
}

// A hierarchical path from its text (which starts after the authority or the scheme).
std::string parse_path(std::string_view text, bool special) {
  // Splits on '/' (and '\' for special schemes); ".." drops the previous segment and "." is
  // skipped, and a dot segment at the end leaves an empty final segment so the path ends in '/'.
  // Example: "/a/b/../c" gives "/a/c", "/a/b/.." gives "/a/", and "" gives "/".
  std::vector<std::string> segments;
  std::size_t start = 0;
  // Only one leading separator is skipped, so "//a" keeps an empty first segment and gives "//a".
  if (!text.empty() && (text[0] == '/' || (special && text[0] == '\\'))) start = 1;
  for (;;) {
    std::size_t end = start;
    while (end < text.size() && text[end] != '/' && !(special && text[end] == '\\')) ++end;
    const std::string_view segment = text.substr(start, end - start);
    const bool last = end >= text.size();
    if (double_dot(segment)) {
      if (!segments.empty()) segments.pop_back();
      if (last) segments.emplace_back();
    } else if (single_dot(segment)) {
      if (last) segments.emplace_back();
    } else {
      std::string encoded;
      percent_encode(encoded, segment, EncodeSet::Path);
      segments.push_back(std::move(encoded));
    }
    if (last) break;
    start = end + 1;
  }
  std::string out;
  for (const std::string& s : segments) {
    out.push_back('/');
    out += s;
  }
  if (out.empty()) out.push_back('/');
  return out;
}

}  // namespace

bool Url::is_special() const noexcept { return special_scheme(scheme); }

// Userinfo is written only if either part is non-empty, with ':' only before a non-empty password.
std::string Url::href() const {
  std::string out = scheme;
  out.push_back(':');
  if (host) {
    out += "//";
    if (!username.empty() || !password.empty()) {
      out += username;
      if (!password.empty()) {
        out.push_back(':');
        out += password;
      }
      out.push_back('@');
    }
    out += *host;
    if (port) {
      out.push_back(':');
      out += std::to_string(*port);
    }
  } else if (path.size() >= 2 && path[0] == '/' && path[1] == '/') {
    // Without a host a path starting "//" would read back as an authority, so "/." goes first:
    // path "//x" on scheme "web" gives "web:/.//x".
    out += "/.";
  }
  out += path;
  if (query) {
    out.push_back('?');
    out += *query;
  }
  if (fragment) {
    out.push_back('#');
    out += *fragment;
  }
  return out;
}

Result<Url, std::string> parse(std::string_view raw) {
  // Leading and trailing C0 controls and spaces go, and so do tabs and newlines anywhere.
  while (!raw.empty() && static_cast<unsigned char>(raw.front()) <= 0x20) raw.remove_prefix(1);
  while (!raw.empty() && static_cast<unsigned char>(raw.back()) <= 0x20) raw.remove_suffix(1);
  std::string input;
  input.reserve(raw.size());
  for (char c : raw) {
    if (c != '\t' && c != '\n' && c != '\r') input.push_back(c);
  }
  std::string_view rest = input;

  Url url;
  std::size_t colon = 0;
  // The scheme must start with an ASCII letter and continue with letters, digits, '+', '-' or '.';
  // without a following ':', as in "example.com/x", the input counts as relative and fails.
  if (rest.empty() || !is_alpha(rest[0])) return fail(kRelativeWithoutBase);
  while (colon < rest.size() && (is_alpha(rest[colon]) || is_digit(rest[colon]) || rest[colon] == '+' ||
                                 rest[colon] == '-' || rest[colon] == '.'))
    ++colon;
  if (colon >= rest.size() || rest[colon] != ':') return fail(kRelativeWithoutBase);
  for (std::size_t i = 0; i < colon; ++i) url.scheme.push_back(lower(rest[i]));
  rest.remove_prefix(colon + 1);
  const bool special = url.is_special();

  // Fragment and query come off the end first; neither may hold the other's marker before it.
  if (const std::size_t hash = rest.find('#'); hash != std::string_view::npos) {
    url.fragment.emplace();
    percent_encode(*url.fragment, rest.substr(hash + 1), EncodeSet::Fragment);
    rest = rest.substr(0, hash);
  }
  auto slash = [&](char c) { return c == '/' || (special && c == '\\'); };
  auto take_query = [&](std::string_view& part) {
    if (const std::size_t q = part.find('?'); q != std::string_view::npos) {
      url.query.emplace();
      percent_encode(*url.query, part.substr(q + 1), special ? EncodeSet::SpecialQuery : EncodeSet::Query);
      part = part.substr(0, q);
    }
  };

  bool has_authority = false;
  if (url.scheme == "file") {
    // For file URLs the query is taken before the host, and a host of "localhost", or no host at
    // all, becomes the empty host.
    take_query(rest);
    if (rest.size() >= 2 && slash(rest[0]) && slash(rest[1])) {
      rest.remove_prefix(2);
      std::size_t end = 0;
      while (end < rest.size() && !slash(rest[end])) ++end;
      std::string_view host_text = rest.substr(0, end);
      std::string host;
      if (!host_text.empty()) host = VORAM_TRY(parse_host(host_text, true));
      url.host = host == "localhost" ? std::string() : host;
      rest.remove_prefix(end);
    } else {
      url.host = std::string();
    }
    url.path = parse_path(rest, true);
    return url;
  }
  if (special) {
    while (!rest.empty() && slash(rest[0])) rest.remove_prefix(1);
    has_authority = true;
  } else if (rest.size() >= 2 && rest[0] == '/' && rest[1] == '/') {
    rest.remove_prefix(2);
    has_authority = true;
  }
  take_query(rest);

  if (has_authority) {
    std::size_t end = 0;
    while (end < rest.size() && !slash(rest[end])) ++end;
    std::string_view authority = rest.substr(0, end);
    rest.remove_prefix(end);
    // The last '@' ends the userinfo and its first ':' starts the password; "u:p:q@h" gives
    // username "u" and password "p%3Aq" since ':' is in the Userinfo set.
    if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
      const std::string_view userinfo = authority.substr(0, at);
      const std::size_t sep = userinfo.find(':');
      percent_encode(url.username, userinfo.substr(0, sep), EncodeSet::Userinfo);
      if (sep != std::string_view::npos) percent_encode(url.password, userinfo.substr(sep + 1), EncodeSet::Userinfo);
      authority.remove_prefix(at + 1);
      if (authority.empty()) return fail(kEmptyHost);
    }
    // The port starts at the last ":" outside brackets.
    std::string_view host_text = authority;
    std::optional<std::string_view> port_text;
    bool in_brackets = false;
    // Brackets hide an IPv6 host's colons, so "[::1]:8080" splits into "[::1]" and "8080".
    for (std::size_t i = 0; i < authority.size(); ++i) {
      if (authority[i] == '[') in_brackets = true;
      if (authority[i] == ']') in_brackets = false;
      if (authority[i] == ':' && !in_brackets) {
        host_text = authority.substr(0, i);
        port_text = authority.substr(i + 1);
        break;
      }
    }
    // An empty host is allowed only for non-special schemes with no port and no credentials, and
    // is stored as an empty string rather than as no host.
    if (host_text.empty()) {
      if (special || (port_text && !port_text->empty()) || !url.username.empty() || !url.password.empty())
        return fail(kEmptyHost);
      url.host = std::string();
    } else {
      url.host = VORAM_TRY(parse_host(host_text, special));
    }
    if (port_text && !port_text->empty()) {
      std::uint32_t port = 0;
      for (char c : *port_text) {
        if (!is_digit(c)) return fail(kInvalidPort);
        port = port * 10 + static_cast<std::uint32_t>(c - '0');
        if (port > 65535) return fail(kInvalidPort);
      }
      if (default_port(url.scheme) != port) url.port = static_cast<std::uint16_t>(port);
    }
    // A non-special URL with an authority and nothing after it keeps an empty path.
    url.path = special || !rest.empty() ? parse_path(rest, special) : std::string();
  } else if (!rest.empty() && rest[0] == '/') {
    url.path = parse_path(rest, false);
  } else {
    percent_encode(url.path, rest, EncodeSet::C0Control);
  }
  return url;
}

std::string redact_password(std::string_view text) {
  const std::size_t scheme_end = text.find("://");
  if (scheme_end == std::string_view::npos) return std::string(text);
  const std::size_t authority_start = scheme_end + 3;
  std::size_t authority_end = text.find_first_of("/?#\\", authority_start);
  if (authority_end == std::string_view::npos) authority_end = text.size();
  const std::string_view authority = text.substr(authority_start, authority_end - authority_start);
  const std::size_t at = authority.rfind('@');
  if (at == std::string_view::npos) return std::string(text);
  const std::size_t colon = authority.substr(0, at).find(':');
  if (colon == std::string_view::npos) return std::string(text);
  std::string out(text.substr(0, authority_start + colon + 1));
  out += "***";
  out += text.substr(authority_start + at);
  return out;
}

}  // namespace voram_engine::url
