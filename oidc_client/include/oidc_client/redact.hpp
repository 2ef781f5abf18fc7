// URLs as they may be shown: in log records, error texts and representations.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace oidc_client {

// The URL with the password of its userinfo replaced by "***", as each client may read it: the
// URL standard (the configuration's check) and libcurl (which sends the request) where they
// accept it, each up to where it ends the authority and the userinfo. A URL that no client reads
// with a password, such as one with an "@" in its path or query, comes back unchanged. A text
// that neither accepts, whose password may hold a "/", "#", "\" or a blank, or which has no
// scheme, is read the way its writer meant it: the password runs from the first ":" to the last "@".
std::string redact_password(std::string_view url);

// The same for every URL inside a free text, such as a transport error that quotes a proxy URL
// (a URL there ends at a blank or a quote as well).
std::string redact_passwords_in(std::string_view text);

// The same, and every "user:password" of the given URLs masked wherever it occurs in the text,
// for a text that may quote one of them whole, however malformed.
std::string redact_passwords_in(std::string_view text, std::span<const std::string_view> urls);

}  // namespace oidc_client
