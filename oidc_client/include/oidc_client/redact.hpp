// URLs as they may be shown: in log records, error texts and representations.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace oidc_client {

// The URL with the password of its userinfo replaced by "***". A URL comes back unchanged only
// when each client that may read it (the URL standard, which the configuration checks a URL by,
// and libcurl, which sends requests and reads proxy variables) accepts it and finds no user
// information in it, such as one with an "@" in its path or query (an empty port, as the URL
// standard reads "http://user:#password@host", counts as user information). Any other URL is
// read the way its writer meant it, which covers each client's reading: the password runs from
// the first ":" past an optional "scheme://" to the last "@", and may so hold a "/", "#", "?",
// "\", "@" or a blank. With a password present, showing too little is the safe side.
std::string redact_password(std::string_view url);

// The same for every URL inside a free text, such as a transport error that quotes a proxy URL
// (a URL there ends at a blank or a quote as well).
std::string redact_passwords_in(std::string_view text);

// The same, and what a failure text may quote of the given URLs masked wherever it occurs, and to
// the text's end where the text ends inside it (libcurl cuts its texts short), however malformed
// the URLs: the password of every "user:password" masked as a shown URL masks it, and every host
// that a client reads from inside such a loose password (as from "http://svc:p@ss/word@host", or
// "http://svc:p@ss?word@host"), whatever its case. `urls` are read as shown URLs are: a request's,
// whose "@" may stand in a path, a query or a fragment. `proxies` are proxy values, which have
// none of them: the loose password of each is masked whatever the clients read.
std::string redact_passwords_in(std::string_view text, std::span<const std::string_view> urls,
                                std::span<const std::string_view> proxies = {});

}  // namespace oidc_client
