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
#include <iterator>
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

// libcurl's part of a URL, if it has one.
std::optional<std::string> curl_part(CURLU* handle, CURLUPart which, CURLUcode* code = nullptr) {
  char* part = nullptr;
  const CURLUcode got = curl_url_get(handle, which, &part, 0);
  if (code != nullptr) *code = got;
  std::optional<std::string> value;
  if (got == CURLUE_OK) value = part;
  curl_free(part);
  return value;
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

bool same_letters(std::string_view a, std::string_view b) {
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return std::ranges::equal(a, b, [&lower](char x, char y) { return lower(x) == lower(y); });
}

// Whether `host`, as a reader reports it, stands in `url` right after the "@" at `at`, ASCII case
// aside; none where the reader may have written it in another form: a host not made of letters,
// digits, "-" and "." alone, or of digits and dots alone (an IPv4 address has several), or a URL
// holding percent-encoding, a tab or newline (which the URL standard drops) or a byte outside ASCII.
std::optional<bool> follows(std::string_view url, std::size_t at, std::string_view host) {
  const auto digit = [](char c) { return (c >= '0' && c <= '9') || c == '.'; };
  const auto plain = [&digit](char c) {
    return digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
  };
  const auto mapped = [](char c) {
    return c == '%' || c == '\t' || c == '\n' || c == '\r' || static_cast<unsigned char>(c) >= 0x80;
  };
  if (!std::ranges::all_of(host, plain) || std::ranges::all_of(host, digit) || std::ranges::any_of(url, mapped))
    return std::nullopt;
  return at < url.size() && same_letters(url.substr(at + 1, host.size()), host);
}

// What the readers say of a URL: whether the loose reading applies, libcurl's password as it
// stands in the text, and the hosts that they read from inside the loose password.
struct Readings {
  bool loose = false;
  std::optional<std::string> curl_password;
  std::vector<std::string> hosts;
};

Readings readings_of(std::string_view url) {
  Readings readings;
  const std::optional<Loose> loose = loose_of(url);
  const auto in_password = [&loose](std::size_t at) { return loose && loose->colon < at && at < loose->at; };
  const auto standard = oidc_client::url::parse(url);
  readings.loose = !standard || standard->userinfo || standard->empty_port;
  if (standard && standard->userinfo && standard->host && !standard->host->empty()) {
    // Its userinfo ends at the last "@" of its authority, which starts past the scheme's ":" and
    // the slashes after it and ends at a "/", "?" or "#" (or, for a special scheme, "\").
    std::size_t start = url.find(':') + 1;
    const std::string_view slashes = standard->special ? "/\\\t\n\r" : "/\t\n\r";
    while (start < url.size() && slashes.find(url[start]) != std::string_view::npos) ++start;
    std::size_t end = start;
    const std::string_view ends = standard->special ? "/?#\\" : "/?#";
    while (end < url.size() && ends.find(url[end]) == std::string_view::npos) ++end;
    const std::size_t at = start + url.substr(start, end - start).rfind('@');
    voram_fuzz::expect(follows(url, at, *standard->host).value_or(true),
                       "the URL standard's host follows the last '@' of its authority", url, *standard->host);
    if (in_password(at)) readings.hosts.push_back(*standard->host);
  }
  const std::string seen(url.substr(0, url.find('\0')));
  const std::unique_ptr<CURLU, CurlUrlDeleter> handle(curl_url());
  if (curl_url_set(handle.get(), CURLUPART_URL, seen.c_str(), CURLU_GUESS_SCHEME | CURLU_NON_SUPPORT_SCHEME) !=
      CURLUE_OK) {
    readings.loose = true;
    return readings;
  }
  CURLUcode user = CURLUE_OK;
  curl_part(handle.get(), CURLUPART_USER, &user);
  if (user != CURLUE_NO_USER) readings.loose = true;
  if (std::optional<std::string> password = curl_part(handle.get(), CURLUPART_PASSWORD);
      password && url.find(*password) != std::string_view::npos)
    readings.curl_password = std::move(password);
  if (const std::optional<std::string> host = curl_part(handle.get(), CURLUPART_HOST);
      user == CURLUE_OK && host && !host->empty()) {
    // Its userinfo ends at the first "@" of its authority, the text's first.
    const std::size_t at = seen.find('@');
    voram_fuzz::expect(follows(seen, at, *host).value_or(true), "libcurl's host follows the first '@'", url, *host);
    if (in_password(at)) readings.hosts.push_back(*host);
  }
  return readings;
}

// The bytes at the positions of `text` that `masked` marks.
Counts counts_at(std::string_view text, const std::vector<bool>& masked) {
  Counts counts{};
  for (std::size_t i = 0; i < text.size(); ++i)
    if (masked[i]) ++counts[static_cast<unsigned char>(text[i])];
  return counts;
}

void check_url(std::string_view url, const Readings& readings) {
  const std::string shown = oidc_client::redact_password(url);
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

// The URLs that a failure text may quote: the request's and the proxy values.
struct Known {
  std::span<const std::string_view> urls, proxies;

  std::string shown(std::string_view text) const { return oidc_client::redact_passwords_in(text, urls, proxies); }
};

// Every quote of a known "user:password" in `text`, and a start of one that ends the text past its
// ":", shows without its password.
void check_text(std::string_view text, const Known& known, std::string_view userinfo, std::size_t colon) {
  const std::string shown = known.shown(text);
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

// A host read from inside a password shows nowhere in `text`, in no case, nor as a start of two
// characters or more that ends it (as libcurl cuts its texts short).
void check_host(std::string_view text, const Known& known, std::string_view host) {
  const std::string shown = known.shown(text);
  for (std::size_t at = 0; at + host.size() <= shown.size(); ++at)
    voram_fuzz::expect(!same_letters(std::string_view(shown).substr(at, host.size()), host),
                       "a host read from inside a password is masked", text, shown);
  for (std::size_t size = 2; size < host.size() && size <= shown.size(); ++size)
    voram_fuzz::expect(!same_letters(std::string_view(shown).substr(shown.size() - size), host.substr(0, size)),
                       "a text that ends inside a host read from inside a password is masked to its end", text, shown);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> parts = voram_fuzz::split_parts(data, size, 4);
  for (std::string& part : parts) std::ranges::replace(part, '*', '+');
  std::vector<Readings> readings;
  for (std::string_view url : parts) {
    readings.push_back(readings_of(url));
    check_url(url, readings.back());
  }

  const std::string& text = parts.front();
  const std::vector<std::string_view> urls(parts.begin() + 1, parts.end());
  const Known known{std::span(urls).first(std::min<std::size_t>(urls.size(), 1)),
                    std::span(urls).subspan(std::min<std::size_t>(urls.size(), 1))};
  bool nothing_to_mask = true;
  for (std::size_t i = 0; i < urls.size(); ++i) {
    const std::string_view url = urls[i];
    const Readings& read = readings[i + 1];
    const bool proxy = i > 0;
    for (std::string host : read.hosts) {
      nothing_to_mask = false;
      // libcurl decodes a host, which may so hold a "*" that no text quotes: the masks would read as it.
      if (host.find('*') != std::string::npos) continue;
      // libcurl names an IPv6 address without its brackets.
      if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
      // The host whole in capitals, then cut short.
      std::string quoted(text);
      std::ranges::transform(host, std::back_inserter(quoted),
                             [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; });
      quoted += ' ';
      if (host.size() > 2) quoted += host.substr(0, 2 + text.size() % (host.size() - 2));
      check_host(text, known, host);
      check_host(quoted, known, host);
    }
    const std::optional<Loose> loose = loose_of(url);
    if (!loose || loose->colon + 1 == loose->at || !(proxy || read.loose)) continue;
    nothing_to_mask = false;
    const std::string_view userinfo = url.substr(loose->begin, loose->at - loose->begin);
    const std::size_t colon = loose->colon - loose->begin;
    check_text(text, known, userinfo, colon);
    // The text cut short inside the password, as libcurl cuts its failure texts.
    const std::size_t cut = colon + 2 + (text.size() % (userinfo.size() - colon - 1));
    check_text(text + std::string(userinfo.substr(0, cut)), known, userinfo, colon);
  }
  // A host read before the password, as "a" in "http://a:8080/a@b", is not masked either.
  if (text.find("://") == std::string::npos && nothing_to_mask) {
    const std::string shown = known.shown(text);
    voram_fuzz::expect(shown == text, "a text quoting no free-text URL, where no known URL has anything to mask, shows "
                                      "unchanged", text, shown);
  }
  return 0;
}
