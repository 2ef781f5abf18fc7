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
struct CurlFree {
  void operator()(char* part) const { curl_free(part); }
};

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

// Where the URL standard ends the userinfo of a URL that it reads with one: at the last "@" of the
// authority, which follows the scheme's ":" and its slashes (it drops tabs and newlines) and ends
// at the first "/", "?" or "#", or for a special scheme "\".
std::size_t standard_userinfo_end(std::string_view url, bool special) {
  const std::size_t authority = url.find_first_not_of(special ? "/\\\t\n\r" : "/\t\n\r", url.find(':') + 1);
  return url.substr(0, url.find_first_of(special ? "/?#\\" : "/?#", authority)).rfind('@');
}

// What the clients read in a URL that holds a loose "user:password" (the URL standard, which the
// configuration checks a URL by, and libcurl, with the flags it takes a request's URL and a proxy
// by, as far as it sees the text, up to a NUL).
struct Readings {
  // Either client refuses the text or finds user information in it, or the URL standard an empty
  // port, as it reads "http://user:#password@host": how a password starting with "/", "?" or "#"
  // reads.
  bool userinfo = false;
  // The hosts they read from inside the loose password: a password holding an "@" and then a "/",
  // "?" or "#" ends each client's userinfo early, and the rest of it reads as a host, which a
  // failure text names ("Could not resolve host: ...").
  std::vector<std::string> hosts_in_password;
};

// `with_hosts`: whether the hosts read from inside the password are wanted (a failure text's), or
// only whether user information is read (a shown URL's).
Readings read_url(std::string_view url, const Userinfo& loose, bool with_hosts) {
  const auto in_password = [&loose](std::size_t at) { return loose.colon < at && at < loose.at; };
  Readings readings;
  const auto standard = url::parse(url);
  readings.userinfo = !standard || standard->userinfo || standard->empty_port;
  if (with_hosts && standard && standard->userinfo && standard->host && !standard->host->empty() &&
      in_password(standard_userinfo_end(url, standard->special)))
    readings.hosts_in_password.push_back(*standard->host);

  const std::string seen(url.substr(0, url.find('\0')));
  const std::unique_ptr<CURLU, CurlUrlDeleter> handle(curl_url());
  // Without libcurl's reading the URL counts as holding user information: the safe side.
  if (!handle) {
    readings.userinfo = true;
    return readings;
  }
  if (curl_url_set(handle.get(), CURLUPART_URL, seen.c_str(), CURLU_GUESS_SCHEME | CURLU_NON_SUPPORT_SCHEME) !=
      CURLUE_OK) {
    readings.userinfo = true;
    return readings;
  }
  char* part = nullptr;
  const CURLUcode user = curl_url_get(handle.get(), CURLUPART_USER, &part, 0);
  curl_free(part);
  if (user != CURLUE_NO_USER) readings.userinfo = true;
  // libcurl ends the userinfo at the first "@" of the authority, which no "@" comes before.
  if (with_hosts && user == CURLUE_OK && in_password(seen.find('@'))) {
    part = nullptr;
    const CURLUcode found = curl_url_get(handle.get(), CURLUPART_HOST, &part, 0);
    const std::unique_ptr<char, CurlFree> host(part);
    if (found == CURLUE_OK && *host != '\0') readings.hosts_in_password.emplace_back(host.get());
  }
  return readings;
}

// The "user:password" of `url` that a shown URL masks. A URL shows as it is only when both
// clients accept it and neither finds user information in it: they read the same text apart (a
// "\" ends the authority for one and not the other; an "@" ends the userinfo at the first or at
// the last). Otherwise the loose reading is masked, and it holds the password of either client's
// reading: from the first ":" past the scheme up to the last "@".
std::optional<Userinfo> userinfo_to_mask(std::string_view url) {
  const std::optional<Userinfo> loose = loose_userinfo(url);
  if (!loose || !read_url(url, *loose, false).userinfo) return std::nullopt;
  return loose;
}

bool equal_ignoring_case(char a, char b) {
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return lower(a) == lower(b);
}

// Something secret that a failure text may quote: a known URL's "user:password", whose password
// (from `masked_from` on) is masked, or a host read from inside a password, masked whole and
// whatever its case.
struct Quote {
  std::string text;
  std::size_t masked_from = 0;
  bool ignore_case = false;

  bool starts_with(std::string_view part) const {
    const std::string_view start = std::string_view(text).substr(0, part.size());
    return ignore_case ? std::ranges::equal(start, part, equal_ignoring_case) : start == part;
  }
  std::size_t find_in(std::string_view where, std::size_t from) const {
    const std::string_view rest = where.substr(from);
    const auto found =
        ignore_case ? std::ranges::search(rest, text, equal_ignoring_case) : std::ranges::search(rest, text);
    return found.empty() ? std::string_view::npos : from + static_cast<std::size_t>(found.begin() - rest.begin());
  }
  // libcurl cuts a failure text to the size of its buffer, maybe inside a quote: where `where`
  // ends with a start of this one that holds something of what is masked (and more than a single
  // character, which may be a coincidence), the earliest such start.
  std::optional<std::size_t> cut_start(std::string_view where) const {
    const std::size_t shortest = std::max<std::size_t>(masked_from + 1, 2);
    for (std::size_t start = where.size() - std::min(where.size(), text.size()); start + shortest <= where.size();
         ++start) {
      if (starts_with(where.substr(start))) return start;
    }
    return std::nullopt;
  }
};

}  // namespace

// Every request shows its URL, and most hold no "@": those are shown as they are, unparsed.
std::string redact_password(std::string_view url) {
  if (url.find('@') == std::string_view::npos) return std::string(url);
  const std::optional<Userinfo> userinfo = userinfo_to_mask(url);
  if (!userinfo) return std::string(url);
  return mask_spans(url, {{userinfo->colon + 1, userinfo->at}});
}

std::string redact_passwords_in(std::string_view text) { return mask_passwords(text, "/?#\\ \t\r\n'\"<>"); }

std::string redact_passwords_in(std::string_view text, std::span<const std::string_view> urls,
                                std::span<const std::string_view> proxies) {
  std::vector<Quote> quotes;
  const auto learn = [&quotes](std::string_view url, bool proxy) {
    // Most failures name no URL with an "@": nothing is parsed for them.
    if (url.find('@') == std::string_view::npos) return;
    const std::optional<Userinfo> loose = loose_userinfo(url);
    if (!loose) return;
    Readings readings = read_url(url, *loose, true);
    // A proxy value has no path, query or fragment for an "@" to stand in, so its loose password is
    // masked whatever the clients read.
    if ((proxy || readings.userinfo) && loose->colon + 1 < loose->at) {
      quotes.push_back(
          {std::string(url.substr(loose->begin, loose->at - loose->begin)), loose->colon + 1 - loose->begin});
    }
    for (std::string& host : readings.hosts_in_password) {
      // libcurl names an IPv6 address without its brackets ("Failed to connect to ::2 port 80").
      if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
      quotes.push_back({std::move(host), 0, true});
    }
  };
  for (std::string_view url : urls) learn(url, false);
  for (std::string_view proxy : proxies) learn(proxy, true);
  // Every occurrence in the text as it came, so that masking one never hides another from view.
  std::vector<std::pair<std::size_t, std::size_t>> spans;
  for (const Quote& quote : quotes) {
    for (std::size_t at = quote.find_in(text, 0); at != std::string_view::npos; at = quote.find_in(text, at + 1))
      spans.emplace_back(at + quote.masked_from, at + quote.text.size());
    if (const std::optional<std::size_t> cut = quote.cut_start(text))
      spans.emplace_back(*cut + quote.masked_from, text.size());
  }
  return redact_passwords_in(spans.empty() ? std::string(text) : mask_spans(text, std::move(spans)));
}

}  // namespace oidc_client
