// What the engine client adds to the HTTP client it shares with its token source
// (oidc_client::HttpClient): status texts, the header-value rule, the decoding of text answers
// and time limits from whole seconds.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "oidc_client/redact.hpp"

namespace voram_engine::http {

// "{code} {reason}", e.g. "404 Not Found".
std::string status_text(long status);

// A header value may hold visible ASCII, tabs and bytes from 0x80; no other control byte.
bool valid_header_value(std::string_view value) noexcept;
inline constexpr std::string_view kInvalidHeaderValue = "failed to parse header value";

// The body as text, decoded by the charset that the content type names (UTF-8 when it names
// none or one that is unknown), undecodable bytes replaced by U+FFFD.
std::string decode_text(const std::optional<std::string_view>& content_type, std::string_view body);
// The same in two steps: the charset a content type names (absent for UTF-8 and when it names
// none), then the body decoded by it.
std::optional<std::string> charset_of(const std::optional<std::string_view>& content_type);
std::string decode_as(const std::optional<std::string>& charset, std::string_view body);

// Whole seconds as a time limit, saturating.
std::chrono::milliseconds seconds_limit(std::uint64_t seconds) noexcept;

// URLs in log records, messages and representations show no password.
using oidc_client::redact_password;

}  // namespace voram_engine::http
