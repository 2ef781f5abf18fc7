#include "oidc_client/redact.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "oidc_client/url.hpp"

namespace oidc_client {

namespace {

constexpr std::string_view kSchemeCharacters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789+-.";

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

// Where a reading of a URL finds a user name and password: the user name from `begin`, the
// password from after `colon` up to `at`.
struct Credentials {
  std::size_t begin;
  std::size_t colon;
  std::size_t at;
};

// How one client reads a URL. `placed` says that the userinfo below is where that client finds
// it (or that it finds none); a client that accepts a text whose reading is not placed here
// leaves the loose reading to mask what it may take as a password.
struct Reading {
  bool accepted = false;
  bool placed = false;
  std::optional<Credentials> credentials;
};

// The userinfo of the authority that starts at `begin` and ends at the first of `ends`: up to
// its first or last "@", the password after its first ":" (none without a ":").
struct Userinfo {
  std::size_t begin;
  std::size_t at;
  std::optional<std::size_t> colon;
};
std::optional<Userinfo> userinfo_of(std::string_view url, std::size_t begin, std::string_view ends, bool last_at) {
  const std::string_view authority = url.substr(0, std::min(url.find_first_of(ends, begin), url.size()));
  const std::size_t at = last_at ? authority.rfind('@') : authority.find('@', begin);
  if (at == std::string_view::npos || at < begin) return std::nullopt;
  const std::size_t colon = authority.substr(0, at).find(':', begin);
  return Userinfo{begin, at, colon == std::string_view::npos ? std::nullopt : std::optional(colon)};
}

Reading reading_with(const std::optional<Userinfo>& userinfo) {
  Reading reading{true, true, std::nullopt};
  if (userinfo && userinfo->colon) reading.credentials = Credentials{userinfo->begin, *userinfo->colon, userinfo->at};
  return reading;
}

// The URL standard's reading, the one the configuration checks a URL by: only a URL it parses
// with a host counts. Mirroring the parser: leading controls and blanks are skipped; a special
// scheme skips every "/" and "\" and its authority ends at the first of "/\?#"; another scheme
// needs "//" and ends its authority at the first of "/?#"; the userinfo runs to the authority's
// last "@". The parser drops tabs and newlines wherever they are, which this does not model.
Reading standard_reading(std::string_view url) {
  const auto parsed = url::parse(url);
  if (!parsed || !parsed->host) return {};
  if (url.find_first_of("\t\n\r") != std::string_view::npos) return Reading{true, false, std::nullopt};
  // The parser refuses a userinfo in a file URL.
  if (parsed->scheme == "file") return reading_with(std::nullopt);
  std::size_t begin = url.find(':') + 1;
  if (!parsed->special) {
    return reading_with(userinfo_of(url, begin + 2, "/?#", true));
  }
  while (begin < url.size() && (url[begin] == '/' || url[begin] == '\\')) ++begin;
  return reading_with(userinfo_of(url, begin, "/\\?#", true));
}

struct CurlUrlDeleter {
  void operator()(CURLU* handle) const { curl_url_cleanup(handle); }
};

// libcurl's reading, the one that sends requests and reads proxy variables, with the flags it
// takes a request's URL and a proxy by. A scheme counts only when a "/" follows its ":", and one
// to three "/" after it are skipped (without one the scheme is guessed and the text starts with
// the authority); the authority ends at the first of "/?#" (a "\" stays in it), the userinfo at
// its first "@". What libcurl reports is compared with that, since a password it reports in
// another way (without options after a ";", say) is not where this looks.
Reading curl_reading(std::string_view whole) {
  const std::string url(whole.substr(0, whole.find('\0')));  // what libcurl sees of it
  const std::unique_ptr<CURLU, CurlUrlDeleter> handle(curl_url());
  if (!handle) return Reading{true, false, std::nullopt};
  if (curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), CURLU_GUESS_SCHEME | CURLU_NON_SUPPORT_SCHEME) !=
      CURLUE_OK)
    return {};
  auto part = [&](CURLUPart which) -> std::optional<std::string> {
    char* value = nullptr;
    if (curl_url_get(handle.get(), which, &value, 0) != CURLUE_OK) return std::nullopt;
    std::string text(value);
    curl_free(value);
    return text;
  };

  std::size_t begin = url.find_first_not_of(kSchemeCharacters);
  begin = begin != 0 && url.substr(std::min(begin, url.size())).starts_with(":/") ? begin + 1 : 0;
  for (int slashes = 0; slashes < 3 && begin < url.size() && url[begin] == '/'; ++slashes) ++begin;
  const std::optional<Userinfo> userinfo = userinfo_of(url, begin, "/?#", false);

  std::optional<std::string> user, password;
  if (userinfo) {
    const std::size_t user_end = userinfo->colon.value_or(userinfo->at);
    user = url.substr(begin, user_end - begin);
    if (userinfo->colon) password = url.substr(user_end + 1, userinfo->at - user_end - 1);
  }
  Reading reading = reading_with(userinfo);
  reading.placed = part(CURLUPART_USER) == user && part(CURLUPART_PASSWORD) == password;
  return reading;
}

// The userinfo of a URL read loosely, the way its writer meant it: after an optional "scheme://",
// everything up to the last "@", with the password after its first ":". A password may so hold
// the "/", "#", "\" or blanks that end an authority, and a value without a scheme has one too.
std::optional<Credentials> loose_credentials(std::string_view url) {
  const std::size_t scheme_end = std::min(url.find_first_not_of(kSchemeCharacters), url.size());
  const std::size_t begin = url.substr(scheme_end).starts_with("://") ? scheme_end + 3 : 0;
  const std::size_t at = url.rfind('@');
  if (at == std::string_view::npos || at < begin) return std::nullopt;
  const std::size_t colon = url.find(':', begin);
  if (colon > at) return std::nullopt;
  return Credentials{begin, colon, at};
}

// The user name and password of each way a client may read `url`: the URL standard's and
// libcurl's where they accept it, and the loose reading when neither does, or when one of them
// reads it in a way not placed here.
std::vector<Credentials> credentials_of(std::string_view url) {
  std::vector<Credentials> found;
  bool accepted = false, loose = false;
  for (const Reading& reading : {standard_reading(url), curl_reading(url)}) {
    if (!reading.accepted) continue;
    accepted = true;
    loose = loose || !reading.placed;
    if (reading.placed && reading.credentials) found.push_back(*reading.credentials);
  }
  if (!accepted || loose) {
    if (const auto credentials = loose_credentials(url)) found.push_back(*credentials);
  }
  return found;
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

// A "user:password" of a known URL, and where its ":" is.
struct KnownUserinfo {
  std::string_view text;
  std::size_t colon;
};

// libcurl cuts a failure text to the size of its buffer, maybe inside a userinfo it quotes: a
// text that ends with the start of a known userinfo reaching past its ":" has the rest masked,
// from the earliest such start. A cut before the password leaves nothing of it to mask.
void mask_cut_userinfo(std::string& text, std::span<const KnownUserinfo> known) {
  std::size_t masked_from = text.size();
  for (const KnownUserinfo& userinfo : known) {
    const std::size_t shortest = userinfo.colon + 2;  // a user name, its ":" and a character
    if (text.size() < shortest) continue;
    for (std::size_t start = text.size() - std::min(text.size(), userinfo.text.size());
         start <= text.size() - shortest && start + userinfo.colon + 1 < masked_from; ++start) {
      if (userinfo.text.starts_with(std::string_view(text).substr(start))) {
        masked_from = start + userinfo.colon + 1;
        break;
      }
    }
  }
  if (masked_from < text.size()) text.replace(masked_from, std::string::npos, "***");
}

}  // namespace

// Every request shows its URL, and most hold no "@": those are shown as they are, unparsed.
std::string redact_password(std::string_view url) {
  if (url.find('@') == std::string_view::npos) return std::string(url);
  std::vector<std::pair<std::size_t, std::size_t>> passwords;
  for (const Credentials& credentials : credentials_of(url)) passwords.emplace_back(credentials.colon + 1, credentials.at);
  std::ranges::sort(passwords);
  std::string out;
  std::size_t done = 0;
  for (std::size_t i = 0; i < passwords.size();) {
    auto [begin, end] = passwords[i];
    for (++i; i < passwords.size() && passwords[i].first <= end; ++i) end = std::max(end, passwords[i].second);
    out.append(url.substr(done, begin - done));
    out += "***";
    done = end;
  }
  out.append(url.substr(done));
  return out;
}

std::string redact_passwords_in(std::string_view text) { return mask_passwords(text, "/?#\\ \t\r\n'\"<>"); }

std::string redact_passwords_in(std::string_view text, std::span<const std::string_view> urls) {
  std::vector<KnownUserinfo> known;
  for (std::string_view url : urls) {
    for (const Credentials& credentials : credentials_of(url))
      if (credentials.colon + 1 < credentials.at)
        known.push_back({url.substr(credentials.begin, credentials.at - credentials.begin),
                         credentials.colon - credentials.begin});
  }
  // The longer first: one password starting another would leave the rest of it shown.
  std::ranges::sort(known, std::greater{}, [](const KnownUserinfo& userinfo) { return userinfo.text.size(); });
  std::string out(text);
  for (const KnownUserinfo& userinfo : known)
    replace_all(out, userinfo.text, std::string(userinfo.text.substr(0, userinfo.colon + 1)) + "***");
  mask_cut_userinfo(out, known);
  return redact_passwords_in(out);
}

}  // namespace oidc_client
