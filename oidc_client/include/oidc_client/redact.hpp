// URLs as they may be shown: in log records, error texts and representations.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace oidc_client {

// The URL with the password of its "scheme://user:password@host" userinfo replaced by "***";
// a text without one comes back unchanged. A malformed URL, whose password may hold a "/", "#",
// "\" or a blank, or which has no scheme, is read the way its writer meant it: the password runs
// from the first ":" to the last "@".
std::string redact_password(std::string_view url);

// The same for every URL inside a free text, such as a transport error that quotes a proxy URL
// (a URL there ends at a blank or a quote as well).
std::string redact_passwords_in(std::string_view text);

// The same, and every "user:password" of the given URLs masked wherever it occurs in the text,
// for a text that may quote one of them whole, however malformed.
std::string redact_passwords_in(std::string_view text, std::span<const std::string_view> urls);

}  // namespace oidc_client
