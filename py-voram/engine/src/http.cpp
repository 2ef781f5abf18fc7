/*
 * Offers small HTTP helpers: the text of a status line, a check on header value bytes, and
 * decoding of a response body into UTF-8. Decoding passes through charset_of, which takes the
 * charset parameter from a Content-Type and maps it to an iconv name, then through decode_as.
 * decode_as converts with iconv and falls back to unicode::lossy_utf8 when no charset is known or
 * iconv cannot open the conversion. seconds_limit turns seconds into milliseconds, saturating
 * rather than overflowing.
 */
#include "voram_engine/http.hpp"

#include <iconv.h>

#include <array>
#include <cerrno>
#include <climits>
#include <limits>

#include "voram_engine/unicode.hpp"

namespace voram_engine::http {

namespace {

// Lowers ASCII letters only; every other byte, including non-ASCII ones, passes unchanged, so
// comparisons never depend on the locale.
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

// Walks each ';'-separated parameter after the media type and returns the first whose trimmed name
// is "charset" in any case. For example, "text/html; Charset = \"ISO-8859-1\"" gives ISO-8859-1.
// Parameters without '=' are skipped, and an empty value comes back as an empty string, not
// nullopt.
std::optional<std::string> charset_label(std::string_view content_type) {
  std::size_t pos = content_type.find(';');
  while (pos != std::string_view::npos) {
    std::string_view rest = content_type.substr(pos + 1);
    const std::size_t next = rest.find(';');
    std::string_view param = unicode::trim(rest.substr(0, next));
    // pos stays an index into the whole content_type, so the next pass starts just after this
    // parameter's ';'; npos ends the loop after this parameter.
    pos = next == std::string_view::npos ? next : pos + 1 + next;
    const std::size_t eq = param.find('=');
    if (eq == std::string_view::npos || !iequals(unicode::trim(param.substr(0, eq)), "charset")) continue;
    std::string_view value = unicode::trim(param.substr(eq + 1));
    // The size check keeps a lone '"' from being stripped to a negative length; only one
    // surrounding pair is removed.
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    return std::string(value);
  }
  return std::nullopt;
}

// The iconv name of a charset label; Latin-1 and ASCII labels mean windows-1252, as browsers read
// them. Empty for UTF-8.
std::string iconv_name(std::string label) {
  for (char& c : label) c = ascii_lower(c);
  // An empty result stands for UTF-8; an empty label also comes back empty, and charset_of turns
  // both into "no charset".
  if (label == "utf-8" || label == "utf8" || label == "unicode-1-1-utf-8") return {};
  static constexpr std::string_view kWindows1252[] = {
      "ascii", "us-ascii", "iso-8859-1", "iso8859-1", "iso_8859-1", "latin1", "l1", "cp819", "ibm819",
      "iso-ir-100", "csisolatin1", "iso88591", "iso_8859-1:1987", "x-cp1252", "cp1252", "windows-1252"};
  for (std::string_view name : kWindows1252) {
    if (label == name) return "CP1252";
  }
  // Any other label goes to iconv lowercased; if iconv does not know it, convert_to_utf8 returns
  // nullopt.
  return label;
}

// Converts through a 4096-byte output buffer, reusing it on each pass until all input is consumed.
std::optional<std::string> convert_to_utf8(std::string_view body, const std::string& from) {
  iconv_t cd = iconv_open("UTF-8", from.c_str());
  // An unknown charset yields nullopt, so decode_as falls back to lossy UTF-8 decoding of the raw
  // bytes.
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  std::string out;
  std::array<char, 4096> buffer{};
  char* in = const_cast<char*>(body.data());
  std::size_t in_left = body.size();
  while (in_left > 0) {
    char* dst = buffer.data();
    std::size_t dst_left = buffer.size();
    const std::size_t done = iconv(cd, &in, &in_left, &dst, &dst_left);
    // Appended before the error check, because iconv advances dst for whatever it converted even
    // when it stops with an error.
    out.append(buffer.data(), buffer.size() - dst_left);
    if (done == static_cast<std::size_t>(-1)) {
      // E2BIG only means the buffer filled; the loop resumes with an empty buffer from where input
      // stopped.
      if (errno == E2BIG) continue;
      // An undecodable or truncated sequence: one replacement character, then go on.
      out += "\xEF\xBF\xBD";
      // Skips one byte, so a truncated multibyte tail may yield one replacement character per
      // remaining byte.
      ++in;
      --in_left;
      // Resets the converter's shift state so decoding restarts cleanly after the skipped byte.
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
  }
  iconv_close(cd);
  return out;
}

}  // namespace

std::string status_text(long status) {
  std::string_view reason;
  switch (status) {
    case 100: reason = "Continue"; break;
    case 101: reason = "Switching Protocols"; break;
    case 200: reason = "OK"; break;
    case 201: reason = "Created"; break;
    case 202: reason = "Accepted"; break;
    case 203: reason = "Non Authoritative Information"; break;
    case 204: reason = "No Content"; break;
    case 205: reason = "Reset Content"; break;
    case 206: reason = "Partial Content"; break;
    case 300: reason = "Multiple Choices"; break;
    case 301: reason = "Moved Permanently"; break;
    case 302: reason = "Found"; break;
    case 303: reason = "See Other"; break;
    case 304: reason = "Not Modified"; break;
    case 307: reason = "Temporary Redirect"; break;
    case 308: reason = "Permanent Redirect"; break;
    case 400: reason = "Bad Request"; break;
    case 401: reason = "Unauthorized"; break;
    case 402: reason = "Payment Required"; break;
    case 403: reason = "Forbidden"; break;
    case 404: reason = "Not Found"; break;
    case 405: reason = "Method Not Allowed"; break;
    case 406: reason = "Not Acceptable"; break;
    case 407: reason = "Proxy Authentication Required"; break;
    case 408: reason = "Request Timeout"; break;
    case 409: reason = "Conflict"; break;
    case 410: reason = "Gone"; break;
    case 411: reason = "Length Required"; break;
    case 412: reason = "Precondition Failed"; break;
    case 413: reason = "Payload Too Large"; break;
    case 414: reason = "URI Too Long"; break;
    case 415: reason = "Unsupported Media Type"; break;
    case 416: reason = "Range Not Satisfiable"; break;
    case 417: reason = "Expectation Failed"; break;
    case 418: reason = "I'm a teapot"; break;
    case 421: reason = "Misdirected Request"; break;
    case 422: reason = "Unprocessable Entity"; break;
    case 423: reason = "Locked"; break;
    case 424: reason = "Failed Dependency"; break;
    case 426: reason = "Upgrade Required"; break;
    case 428: reason = "Precondition Required"; break;
    case 429: reason = "Too Many Requests"; break;
    case 431: reason = "Request Header Fields Too Large"; break;
    case 451: reason = "Unavailable For Legal Reasons"; break;
    case 500: reason = "Internal Server Error"; break;
    case 501: reason = "Not Implemented"; break;
    case 502: reason = "Bad Gateway"; break;
    case 503: reason = "Service Unavailable"; break;
    case 504: reason = "Gateway Timeout"; break;
    case 505: reason = "HTTP Version Not Supported"; break;
    case 506: reason = "Variant Also Negotiates"; break;
    case 507: reason = "Insufficient Storage"; break;
    case 508: reason = "Loop Detected"; break;
    case 510: reason = "Not Extended"; break;
    case 511: reason = "Network Authentication Required"; break;
    default: reason = "<unknown status code>"; break;
  }
  // For example, 404 gives "404 Not Found", and an unlisted 299 gives "299 <unknown status code>".
  return std::to_string(status) + " " + std::string(reason);
}

bool valid_header_value(std::string_view value) noexcept {
  for (char ch : value) {
    const auto c = static_cast<unsigned char>(ch);
    // Refuses C0 controls other than tab, and DEL; bytes from 0x80 up are allowed, so UTF-8 text
    // passes.
    if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
  }
  return true;
}

std::optional<std::string> charset_of(const std::optional<std::string_view>& content_type) {
  std::optional<std::string> label = content_type ? charset_label(*content_type) : std::nullopt;
  if (!label) return std::nullopt;
  std::string name = iconv_name(std::move(*label));
  if (name.empty()) return std::nullopt;
  return name;
}

std::string decode_as(const std::optional<std::string>& charset, std::string_view body) {
  if (charset) {
    if (auto text = convert_to_utf8(body, *charset)) return std::move(*text);
  }
  return unicode::lossy_utf8(body);
}

std::string decode_text(const std::optional<std::string_view>& content_type, std::string_view body) {
  // A missing Content-Type, a missing charset, or a UTF-8 charset all lead to lossy UTF-8
  // decoding.
  return decode_as(charset_of(content_type), body);
}

std::chrono::milliseconds seconds_limit(std::uint64_t seconds) noexcept {
  // kMax is the largest seconds count whose product with 1000 still fits in the milliseconds
  // representation; larger inputs return milliseconds::max().
  constexpr auto kMax = static_cast<std::uint64_t>(std::chrono::milliseconds::max().count()) / 1000;
  return seconds > kMax ? std::chrono::milliseconds::max()
                        : std::chrono::milliseconds(static_cast<std::int64_t>(seconds) * 1000);
}

}  // namespace voram_engine::http
