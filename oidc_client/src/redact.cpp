#include "oidc_client/redact.hpp"

#include <algorithm>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace oidc_client {

namespace {

constexpr std::string_view kAuthorityEnds = "/?#\\";

// Masks the password of each "scheme://user:password@" in `text`, where the authority after
// "://" ends at the first of `ends` (or the text's end) and its userinfo at its last "@".
std::string mask_passwords(std::string_view text, std::string_view ends) {
  std::string out;
  std::size_t done = 0;
  for (std::size_t scheme_end = text.find("://"); scheme_end != std::string_view::npos;
       scheme_end = text.find("://", scheme_end + 3)) {
    const std::size_t authority_start = scheme_end + 3;
    if (authority_start < done) continue;
    std::size_t authority_end = text.find_first_of(ends, authority_start);
    if (authority_end == std::string_view::npos) authority_end = text.size();
    const std::string_view authority = text.substr(authority_start, authority_end - authority_start);
    const std::size_t at = authority.rfind('@');
    if (at == std::string_view::npos) continue;
    const std::size_t colon = authority.substr(0, at).find(':');
    if (colon == std::string_view::npos) continue;
    out.append(text.substr(done, authority_start + colon + 1 - done));
    out += "***";
    done = authority_start + at;
  }
  out.append(text.substr(done));
  return out;
}

// The userinfo of a URL read loosely, the way its writer meant it: after an optional "scheme://",
// everything up to the last "@", with the password after its first ":". A password may so hold
// the "/", "#", "\" or blanks that end an authority, and a value without a scheme has one too.
struct LooseUserinfo {
  std::size_t begin;  // the user name's first character
  std::size_t colon;  // the ":" before the password
  std::size_t at;     // the "@" after it
  bool after_scheme;
};

std::optional<LooseUserinfo> loose_userinfo(std::string_view url) {
  constexpr std::string_view kSchemeCharacters =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789+-.";
  const std::size_t scheme_end = std::min(url.find_first_not_of(kSchemeCharacters), url.size());
  const bool after_scheme = url.substr(scheme_end).starts_with("://");
  const std::size_t begin = after_scheme ? scheme_end + 3 : 0;
  const std::size_t at = url.rfind('@');
  if (at == std::string_view::npos || at < begin) return std::nullopt;
  const std::size_t colon = url.find(':', begin);
  if (colon > at) return std::nullopt;
  return LooseUserinfo{begin, colon, at, after_scheme};
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

}  // namespace

// A URL whose authority holds its userinfo is shown as parsed. One without a scheme, or whose "@"
// only comes after a character that ends the authority, is read loosely, since a strict reading
// would show the rest of its password. A port followed by an "@" in the path is then masked too:
// "http://host:1/a@b" cannot be told from a password "1/a" by its text.
std::string redact_password(std::string_view url) {
  const std::optional<LooseUserinfo> loose = loose_userinfo(url);
  if (!loose || (loose->after_scheme &&
                 url.find('@', loose->begin) < url.find_first_of(kAuthorityEnds, loose->begin)))
    return mask_passwords(url, kAuthorityEnds);
  return std::string(url.substr(0, loose->colon + 1)) + "***" + std::string(url.substr(loose->at));
}

std::string redact_passwords_in(std::string_view text) { return mask_passwords(text, "/?#\\ \t\r\n'\"<>"); }

std::string redact_passwords_in(std::string_view text, std::span<const std::string_view> urls) {
  std::vector<std::pair<std::string_view, std::string>> masks;
  for (std::string_view url : urls) {
    const std::optional<LooseUserinfo> loose = loose_userinfo(url);
    if (loose && loose->colon + 1 < loose->at)
      masks.emplace_back(url.substr(loose->begin, loose->at - loose->begin),
                         std::string(url.substr(loose->begin, loose->colon + 1 - loose->begin)) + "***");
  }
  // The longer first: one password starting another would leave the rest of it shown.
  std::ranges::sort(masks, std::greater{}, [](const auto& mask) { return mask.first.size(); });
  std::string out(text);
  for (const auto& [userinfo, masked] : masks) replace_all(out, userinfo, masked);
  return redact_passwords_in(out);
}

}  // namespace oidc_client
