#include "oidc_client/redact.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "oidc_client/url.hpp"

namespace oidc_client {

namespace {

constexpr std::string_view kSchemeCharacters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789+-.";
constexpr std::string_view kMask = "***";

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
    out += kMask;
    done = authority_start + at;
  }
  out.append(text.substr(done));
  return out;
}

// `text` with each of `spans` (begin, end) replaced by "***", spans that overlap or touch as one.
std::string mask_spans(std::string_view text, std::vector<std::pair<std::size_t, std::size_t>> spans) {
  std::ranges::sort(spans);
  std::string out;
  std::size_t done = 0;
  for (std::size_t i = 0; i < spans.size();) {
    auto [begin, end] = spans[i];
    for (++i; i < spans.size() && spans[i].first <= end; ++i) end = std::max(end, spans[i].second);
    out.append(text.substr(done, begin - done));
    out += kMask;
    done = end;
  }
  out.append(text.substr(done));
  return out;
}

struct CurlUrlDeleter {
  void operator()(CURLU* handle) const { curl_url_cleanup(handle); }
};

// Whether libcurl, with the flags it takes a request's URL and a proxy by, accepts `whole` (as far
// as it sees it, up to a NUL) and finds no user information in it.
bool curl_reads_no_userinfo(std::string_view whole) {
  const std::string url(whole.substr(0, whole.find('\0')));
  const std::unique_ptr<CURLU, CurlUrlDeleter> handle(curl_url());
  if (!handle) return false;
  if (curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), CURLU_GUESS_SCHEME | CURLU_NON_SUPPORT_SCHEME) !=
      CURLUE_OK)
    return false;
  char* user = nullptr;
  const CURLUcode found = curl_url_get(handle.get(), CURLUPART_USER, &user, 0);
  curl_free(user);
  return found == CURLUE_NO_USER;
}

// Where a "user:password" stands in a URL: the user name from `begin`, the password from after
// `colon` up to `at`.
struct Userinfo {
  std::size_t begin;
  std::size_t colon;
  std::size_t at;
};

// The userinfo of a URL read loosely, the way its writer meant it: after an optional "scheme://",
// everything up to the last "@", with the password after its first ":". A password may so hold
// the "/", "#", "?", "\", "@" or blanks that end an authority or a userinfo for the clients, and
// a value without a scheme has one too.
std::optional<Userinfo> loose_userinfo(std::string_view url) {
  const std::size_t scheme_end = std::min(url.find_first_not_of(kSchemeCharacters), url.size());
  const std::size_t begin = url.substr(scheme_end).starts_with("://") ? scheme_end + 3 : 0;
  const std::size_t at = url.rfind('@');
  if (at == std::string_view::npos || at < begin) return std::nullopt;
  const std::size_t colon = url.find(':', begin);
  if (colon > at) return std::nullopt;
  return Userinfo{begin, colon, at};
}

// The "user:password" of `url` that a shown URL masks. A URL shows as it is only when both
// clients accept it and neither finds user information in it: the URL standard (the
// configuration's check) and libcurl (which sends requests and reads proxy variables), which read
// the same text apart (a "\" ends the authority for one and not the other; an "@" ends the
// userinfo at the first or at the last). Otherwise the loose reading is masked, and it holds the
// password of either client's reading: from the first ":" past the scheme up to the last "@".
// An empty port, as the URL standard reads "http://user:#password@host", counts as user
// information: it is how a password starting with "/", "?" or "#" reads.
std::optional<Userinfo> userinfo_to_mask(std::string_view url) {
  const std::optional<Userinfo> loose = loose_userinfo(url);
  if (!loose) return std::nullopt;
  const auto standard = url::parse(url);
  if (standard && !standard->userinfo && !standard->empty_port && curl_reads_no_userinfo(url)) return std::nullopt;
  return loose;
}

// A "user:password" of a known URL, and where its ":" is.
struct KnownUserinfo {
  std::string_view text;
  std::size_t colon;
};

// libcurl cuts a failure text to the size of its buffer, maybe inside a userinfo it quotes: a
// text that ends with the start of a known userinfo reaching past its ":" is masked from there to
// its end, from the earliest such start. A cut before the password leaves nothing of it to mask.
std::optional<std::size_t> cut_password_start(std::string_view text, std::span<const KnownUserinfo> known) {
  std::size_t masked_from = text.size();
  for (const KnownUserinfo& userinfo : known) {
    const std::size_t shortest = userinfo.colon + 2;  // a user name, its ":" and a character
    if (text.size() < shortest) continue;
    for (std::size_t start = text.size() - std::min(text.size(), userinfo.text.size());
         start <= text.size() - shortest && start + userinfo.colon + 1 < masked_from; ++start) {
      if (userinfo.text.starts_with(text.substr(start))) {
        masked_from = start + userinfo.colon + 1;
        break;
      }
    }
  }
  if (masked_from < text.size()) return masked_from;
  return std::nullopt;
}

}  // namespace

// Every request shows its URL, and most hold no "@": those are shown as they are, unparsed.
std::string redact_password(std::string_view url) {
  if (url.find('@') == std::string_view::npos) return std::string(url);
  const std::optional<Userinfo> userinfo = userinfo_to_mask(url);
  if (!userinfo) return std::string(url);
  return mask_spans(url, {{userinfo->colon + 1, userinfo->at}});
}

std::string redact_passwords_in(std::string_view text) { return mask_passwords(text, "/?#\\ \t\r\n'\"<>"); }

std::string redact_passwords_in(std::string_view text, std::span<const std::string_view> urls) {
  std::vector<KnownUserinfo> known;
  for (std::string_view url : urls) {
    if (url.find('@') == std::string_view::npos) continue;
    if (const std::optional<Userinfo> userinfo = userinfo_to_mask(url); userinfo && userinfo->colon + 1 < userinfo->at)
      known.push_back({url.substr(userinfo->begin, userinfo->at - userinfo->begin), userinfo->colon - userinfo->begin});
  }
  // Every occurrence in the text as it came, so that masking one never hides another from view.
  std::vector<std::pair<std::size_t, std::size_t>> spans;
  for (const KnownUserinfo& userinfo : known) {
    for (std::size_t at = text.find(userinfo.text); at != std::string_view::npos; at = text.find(userinfo.text, at + 1))
      spans.emplace_back(at + userinfo.colon + 1, at + userinfo.text.size());
  }
  if (const std::optional<std::size_t> cut = cut_password_start(text, known)) spans.emplace_back(*cut, text.size());
  return redact_passwords_in(spans.empty() ? std::string(text) : mask_spans(text, std::move(spans)));
}

}  // namespace oidc_client
