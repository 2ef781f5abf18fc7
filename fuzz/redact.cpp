// Masking the passwords of URLs in what shows them: a URL as shown, and a failure text that may
// quote known URLs (proxy variables, the request's URL) whole or cut short. The input holds the
// text, then up to three known URLs, each part after a 0xFF byte; each part is also shown as a URL.
//
// The property: no password of a reading that applies remains in what is shown. A URL's readings
// are libcurl's and the URL standard's where they accept it, and the loose one (from the first ":"
// past an optional "scheme://" up to the last "@") where a client refuses the text or finds user
// information in it (or the URL standard an empty port); the loose password holds each client's.
// The readers themselves say whether they accept the text and find user information, and libcurl
// names its password. The other side of it: a URL that both accept without user information shows
// as it is.
//
// Masking only puts "***" in place of parts of the text, and "*" is taken out of the input, so a
// byte of a password that is masked is gone from what is shown: no byte value may show more often
// than it stands outside the password.
#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <memory>
#include <optional>
#include <span>

#include "fuzz_check.hpp"
#include "oidc_client/redact.hpp"
#include "oidc_client/url.hpp"

namespace {

using Counts = std::array<std::size_t, 256>;

Counts counts_of(std::string_view text) {
  Counts counts{};
  for (char c : text) ++counts[static_cast<unsigned char>(c)];
  return counts;
}

// `shown`, made from `text`, holds none of the bytes counted in `hidden` (the masks aside).
void expect_hidden(std::string_view text, std::string_view shown, const Counts& hidden, const char* what) {
  const Counts in_text = counts_of(text), in_shown = counts_of(shown);
  for (std::size_t b = 0; b < 256; ++b)
    if (b != '*' && in_shown[b] + hidden[b] > in_text[b]) voram_fuzz::fail(what, text, shown);
}

struct CurlUrlDeleter {
  void operator()(CURLU* handle) const { curl_url_cleanup(handle); }
};

// What the readers say of a URL: whether the loose reading applies, and libcurl's password as it
// stands in the text.
struct Readings {
  bool loose = false;
  std::optional<std::string> curl_password;
};

Readings readings_of(std::string_view url) {
  Readings readings;
  const auto standard = oidc_client::url::parse(url);
  readings.loose = !standard || standard->userinfo || standard->empty_port;
  const std::string seen(url.substr(0, url.find('\0')));
  const std::unique_ptr<CURLU, CurlUrlDeleter> handle(curl_url());
  if (curl_url_set(handle.get(), CURLUPART_URL, seen.c_str(), CURLU_GUESS_SCHEME | CURLU_NON_SUPPORT_SCHEME) !=
      CURLUE_OK) {
    readings.loose = true;
    return readings;
  }
  char* part = nullptr;
  if (curl_url_get(handle.get(), CURLUPART_USER, &part, 0) != CURLUE_NO_USER) readings.loose = true;
  curl_free(part);
  part = nullptr;
  if (curl_url_get(handle.get(), CURLUPART_PASSWORD, &part, 0) == CURLUE_OK && url.find(part) != std::string::npos)
    readings.curl_password = part;
  curl_free(part);
  return readings;
}

// The loose reading's "user:password": its start and the offsets of its ":" and "@".
struct Loose {
  std::size_t begin, colon, at;
};
std::optional<Loose> loose_of(std::string_view url) {
  std::size_t begin = 0;
  if (const std::size_t slashes = url.find("://"); slashes != std::string_view::npos &&
      url.substr(0, slashes).find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789+-.") ==
          std::string_view::npos)
    begin = slashes + 3;
  const std::size_t colon = url.find(':', begin), at = url.rfind('@');
  if (at == std::string_view::npos || at < begin || colon >= at) return std::nullopt;
  return Loose{begin, colon, at};
}

// The bytes at the positions of `text` that `masked` marks.
Counts counts_at(std::string_view text, const std::vector<bool>& masked) {
  Counts counts{};
  for (std::size_t i = 0; i < text.size(); ++i)
    if (masked[i]) ++counts[static_cast<unsigned char>(text[i])];
  return counts;
}

void check_url(std::string_view url) {
  const std::string shown = oidc_client::redact_password(url);
  const Readings readings = readings_of(url);
  if (readings.curl_password)
    expect_hidden(url, shown, counts_of(*readings.curl_password), "libcurl's password of a URL is masked");
  const std::optional<Loose> loose = loose_of(url);
  if (readings.loose && loose) {
    expect_hidden(url, shown, counts_of(url.substr(loose->colon + 1, loose->at - loose->colon - 1)),
                  "the loose password of a URL that a client refuses or reads with user information is masked");
  }
  // A URL that both clients accept without user information shows as it is; otherwise nothing
  // outside the loose password changes.
  if (!readings.loose) {
    voram_fuzz::expect(shown == url, "a URL that both clients accept without user information shows unchanged", url,
                       shown);
  }
  if (!loose) {
    voram_fuzz::expect(shown == url, "a URL without a ':' before its last '@' shows unchanged", url, shown);
  } else {
    voram_fuzz::expect(shown.starts_with(url.substr(0, loose->colon + 1)) && shown.ends_with(url.substr(loose->at)),
                       "only what lies between the first ':' and the last '@' is masked", url, shown);
  }
}

// Every quote of a known "user:password" in `text`, and a start of one that ends the text past its
// ":", shows without its password.
void check_text(std::string_view text, std::span<const std::string_view> urls, std::string_view userinfo,
                std::size_t colon) {
  const std::string shown = oidc_client::redact_passwords_in(text, urls);
  std::vector<bool> masked(text.size());
  for (std::size_t at = text.find(userinfo); at != std::string_view::npos; at = text.find(userinfo, at + 1))
    std::fill(masked.begin() + static_cast<std::ptrdiff_t>(at + colon + 1),
              masked.begin() + static_cast<std::ptrdiff_t>(at + userinfo.size()), true);
  for (std::size_t start = text.size() - std::min(text.size(), userinfo.size()); start + colon + 1 < text.size(); ++start) {
    if (userinfo.starts_with(text.substr(start))) {
      std::fill(masked.begin() + static_cast<std::ptrdiff_t>(start + colon + 1), masked.end(), true);
      break;
    }
  }
  expect_hidden(text, shown, counts_at(text, masked), "a known URL's password quoted in a text is masked");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> parts = voram_fuzz::split_parts(data, size, 4);
  for (std::string& part : parts) std::ranges::replace(part, '*', '+');
  for (std::string_view url : parts) check_url(url);

  const std::string& text = parts.front();
  const std::vector<std::string_view> urls(parts.begin() + 1, parts.end());
  if (text.find("://") == std::string::npos &&
      std::ranges::none_of(urls, [](std::string_view url) { return url.find('@') != std::string_view::npos; })) {
    const std::string masked = oidc_client::redact_passwords_in(text, urls);
    voram_fuzz::expect(masked == text, "a text quoting no URL with a userinfo shows unchanged", text, masked);
  }
  for (std::string_view url : urls) {
    const std::optional<Loose> loose = loose_of(url);
    if (!loose || loose->colon + 1 == loose->at || !readings_of(url).loose) continue;
    const std::string_view userinfo = url.substr(loose->begin, loose->at - loose->begin);
    const std::size_t colon = loose->colon - loose->begin;
    check_text(text, urls, userinfo, colon);
    // The text cut short inside the password, as libcurl cuts its failure texts.
    const std::size_t cut = colon + 2 + (text.size() % (userinfo.size() - colon - 1));
    check_text(text + std::string(userinfo.substr(0, cut)), urls, userinfo, colon);
  }
  return 0;
}
