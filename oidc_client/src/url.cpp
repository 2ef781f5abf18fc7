#include "oidc_client/url.hpp"

#include <algorithm>
#include <optional>
#include <vector>

#include "voram_client/text.hpp"

namespace oidc_client::url {

using voram_client::Err;
using voram_client::Result;

namespace {

constexpr std::string_view kRelative = "relative URL without a base";
constexpr std::string_view kEmptyHost = "empty host";
constexpr std::string_view kInvalidPort = "invalid port number";
constexpr std::string_view kInvalidIpv4 = "invalid IPv4 address";
constexpr std::string_view kInvalidIpv6 = "invalid IPv6 address";
constexpr std::string_view kInvalidDomainChar = "invalid domain character";
constexpr std::string_view kInvalidIdn = "invalid international domain name";

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
int hex_value(char c) {
  if (is_digit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The default port of a special scheme, 0 for file, -1 for a scheme that is not special.
int special_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  if (scheme == "file") return 0;
  return -1;
}

// Code points that no host may hold; a domain also refuses "%" and control characters.
bool forbidden_host_char(unsigned char c) {
  switch (c) {
    case 0x00: case '\t': case '\n': case '\r': case ' ': case '#': case '/': case ':': case '<': case '>':
    case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
      return true;
    default:
      return false;
  }
}
bool forbidden_domain_char(unsigned char c) { return forbidden_host_char(c) || c <= 0x1F || c == '%' || c == 0x7F; }

// The code points that the IDNA mapping of international names (UTS #46, Unicode 17) ignores.
bool ignored_in_domain(char32_t c) {
  static constexpr std::pair<char32_t, char32_t> kIgnored[] = {
      {0x00AD, 0x00AD}, {0x034F, 0x034F}, {0x115F, 0x1160}, {0x17B4, 0x17B5}, {0x180B, 0x180F},
      {0x200B, 0x200B}, {0x2060, 0x2064}, {0x206A, 0x206F}, {0x3164, 0x3164}, {0xFE00, 0xFE0F},
      {0xFEFF, 0xFEFF}, {0xFFA0, 0xFFA0}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0100, 0xE01EF},
  };
  for (const auto& [first, last] : kIgnored)
    if (c >= first && c <= last) return true;
  return false;
}

// What the standard's domain-to-ASCII step requires here of a percent-decoded domain: its bytes
// decode as UTF-8 (the standard decodes them with replacement, and the replacement character is
// not allowed in a domain), and the code points that the mapping ignores are dropped; nothing
// left is an empty host. Other international names are taken as they stand.
Result<std::string, std::string> map_domain(std::string_view decoded) {
  std::string out;
  out.reserve(decoded.size());
  for (std::size_t i = 0; i < decoded.size();) {
    const std::size_t start = i;
    const char32_t c = voram_client::text::decode_utf8(decoded, i);
    if (c == 0xFFFD) return Err{std::string(kInvalidIdn)};
    if (!ignored_in_domain(c)) out.append(decoded.substr(start, i - start));
  }
  if (out.empty()) return Err{std::string(kEmptyHost)};
  return out;
}

std::string percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && hex_value(s[i + 1]) >= 0 && hex_value(s[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2])));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

// One IPv4 part: decimal, 0x hexadecimal or 0-led octal. Nothing when it is not a number.
std::optional<std::uint64_t> ipv4_number(std::string_view part) {
  if (part.empty()) return std::nullopt;
  int radix = 10;
  if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    radix = 16;
    part.remove_prefix(2);
  } else if (part.size() >= 2 && part[0] == '0') {
    radix = 8;
    part.remove_prefix(1);
  }
  std::uint64_t value = 0;
  for (char c : part) {
    const int d = hex_value(c);
    if (d < 0 || d >= radix) return std::nullopt;
    value = value * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(d);
    if (value > 0xFFFFFFFFull) value = 0x100000000ull;  // too large either way
  }
  return value;
}

std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= s.size(); ++i) {
    if (i == s.size() || s[i] == '.') {
      parts.push_back(s.substr(start, i - start));
      start = i + 1;
    }
  }
  return parts;
}

// Whether the last label (ignoring one empty trailing label) makes the host an IPv4 address.
bool ends_in_number(std::string_view host) {
  auto parts = split_dots(host);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const std::string_view last = parts.back();
  if (!last.empty() && std::all_of(last.begin(), last.end(), is_digit)) return true;
  return ipv4_number(last).has_value() && last.size() >= 2 && last[0] == '0' && (last[1] == 'x' || last[1] == 'X');
}

Result<std::string, std::string> parse_ipv4(std::string_view host) {
  auto parts = split_dots(host);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return Err{std::string(kInvalidIpv4)};
  std::vector<std::uint64_t> numbers;
  for (std::string_view p : parts) {
    auto n = ipv4_number(p);
    if (!n) return Err{std::string(kInvalidIpv4)};
    numbers.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
    if (numbers[i] > 255) return Err{std::string(kInvalidIpv4)};
  if (numbers.back() >= (std::uint64_t{1} << (8 * (5 - numbers.size())))) return Err{std::string(kInvalidIpv4)};
  std::uint64_t address = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    if (!out.empty()) out += '.';
    out += std::to_string((address >> shift) & 0xFF);
  }
  return out;
}

// The text between the brackets of an IPv6 host, checked by the standard's IPv6 parser.
bool valid_ipv6(std::string_view s) {
  int pieces = 0;
  bool compressed = false;
  std::size_t i = 0;
  if (s.starts_with(':')) {
    if (!s.starts_with("::")) return false;
    i = 2;
    compressed = true;
    if (i == s.size()) return true;
  }
  while (i < s.size()) {
    if (pieces == 8) return false;
    if (s[i] == ':') {
      if (compressed) return false;
      compressed = true;
      ++i;
      if (i == s.size()) return true;
      continue;
    }
    std::size_t len = 0;
    while (len < 4 && i + len < s.size() && hex_value(s[i + len]) >= 0) ++len;
    if (i + len < s.size() && s[i + len] == '.') {
      // A trailing IPv4 address takes the place of two pieces.
      if (len == 0 || pieces > 6) return false;
      int numbers = 0;
      while (i < s.size()) {
        if (numbers > 0) {
          if (s[i] != '.' || numbers == 4) return false;
          ++i;
        }
        if (i == s.size() || !is_digit(s[i])) return false;
        int value = -1;
        while (i < s.size() && is_digit(s[i])) {
          if (value == 0) return false;
          value = (value < 0 ? 0 : value * 10) + (s[i] - '0');
          if (value > 255) return false;
          ++i;
        }
        ++numbers;
      }
      if (numbers != 4) return false;
      pieces += 2;
      break;
    }
    if (len == 0) return false;
    i += len;
    ++pieces;
    if (i < s.size()) {
      if (s[i] != ':') return false;
      ++i;
      if (i == s.size()) return false;
      if (s[i] == ':') continue;
    }
  }
  return compressed ? pieces < 8 : pieces == 8;
}

// A host: an IPv6 address in brackets, else (special schemes) a domain or IPv4 address, else
// (other schemes) an opaque host. The result is the host as it would be written.
Result<std::string, std::string> parse_host(std::string_view input, bool special) {
  if (input.starts_with('[')) {
    if (!input.ends_with(']') || !valid_ipv6(input.substr(1, input.size() - 2))) return Err{std::string(kInvalidIpv6)};
    std::string out;
    for (char c : input) out += lower(c);
    return out;
  }
  if (!special) {
    for (char c : input)
      if (forbidden_host_char(static_cast<unsigned char>(c))) return Err{std::string(kInvalidDomainChar)};
    return std::string(input);
  }
  std::string domain = VORAM_TRY(map_domain(percent_decode(input)));
  // Only ASCII letters are lower-cased.
  for (char& c : domain) {
    if (forbidden_domain_char(static_cast<unsigned char>(c))) return Err{std::string(kInvalidDomainChar)};
    c = lower(c);
  }
  if (ends_in_number(domain)) return parse_ipv4(domain);
  return domain;
}

}  // namespace

Result<Url, std::string> parse(std::string_view text) {
  // Leading and trailing C0 controls and blanks go, and so do tabs and newlines anywhere.
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20) text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20) text.remove_suffix(1);
  std::string s;
  s.reserve(text.size());
  for (char c : text)
    if (c != '\t' && c != '\n' && c != '\r') s += c;

  if (s.empty() || !is_alpha(s[0])) return Err{std::string(kRelative)};
  std::size_t colon = 1;
  while (colon < s.size() && (is_alpha(s[colon]) || is_digit(s[colon]) || s[colon] == '+' || s[colon] == '-' ||
                              s[colon] == '.'))
    ++colon;
  if (colon >= s.size() || s[colon] != ':') return Err{std::string(kRelative)};

  Url url;
  for (std::size_t i = 0; i < colon; ++i) url.scheme += lower(s[i]);
  const int default_port = special_port(url.scheme);
  const bool special = default_port >= 0;
  url.special = special;
  std::string_view rest = std::string_view(s).substr(colon + 1);
  auto is_slash = [&](char c) { return c == '/' || (special && c == '\\'); };

  if (special && url.scheme != "file") {
    while (!rest.empty() && is_slash(rest.front())) rest.remove_prefix(1);
  } else if (rest.size() >= 2 && is_slash(rest[0]) && is_slash(rest[1])) {
    rest.remove_prefix(2);
  } else {
    if (url.scheme == "file") url.host = std::string();
    return url;  // no authority: an opaque or absolute path
  }

  std::size_t end = 0;
  while (end < rest.size() && !is_slash(rest[end]) && rest[end] != '?' && rest[end] != '#') ++end;
  std::string_view authority = rest.substr(0, end);
  const bool has_userinfo = authority.find('@') != std::string_view::npos;
  if (has_userinfo) authority = authority.substr(authority.rfind('@') + 1);
  url.userinfo = has_userinfo;

  std::string_view host = authority;
  std::optional<std::string_view> port_text;
  // The host ends at the first ":" outside brackets.
  bool in_brackets = false;
  for (std::size_t i = 0; i < authority.size(); ++i) {
    if (authority[i] == '[') in_brackets = true;
    else if (authority[i] == ']') in_brackets = false;
    else if (authority[i] == ':' && !in_brackets) {
      host = authority.substr(0, i);
      port_text = authority.substr(i + 1);
      break;
    }
  }

  if (url.scheme == "file") {
    if (has_userinfo || port_text) return Err{std::string(kInvalidDomainChar)};
    url.host = host.empty() ? std::string() : std::string(VORAM_TRY(parse_host(host, true)));
    if (url.host == "localhost") url.host = std::string();
    return url;
  }
  if (host.empty()) {
    if (special || has_userinfo || port_text) return Err{std::string(kEmptyHost)};
    url.host = std::string();
    return url;
  }
  url.host = VORAM_TRY(parse_host(host, special));
  url.empty_port = port_text && port_text->empty();
  if (port_text && !port_text->empty()) {
    std::uint32_t port = 0;
    for (char c : *port_text) {
      if (!is_digit(c)) return Err{std::string(kInvalidPort)};
      port = port * 10 + static_cast<std::uint32_t>(c - '0');
      if (port > 65535) return Err{std::string(kInvalidPort)};
    }
    if (static_cast<int>(port) != default_port) url.port = static_cast<std::uint16_t>(port);
  }
  return url;
}

}  // namespace oidc_client::url
