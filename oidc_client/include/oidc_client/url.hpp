// Checking a text as an absolute URL, by the parsing rules of the WHATWG URL standard.
//
// Only what the settings, the token endpoints and the masking of shown URLs need: whether the text
// parses with no base, and if so its scheme, host and port, and whether its authority holds user
// information or ends in an empty port. A refusal is the standard's failure, described by one of:
//   "relative URL without a base", "empty host", "invalid port number",
//   "invalid IPv4 address", "invalid IPv6 address", "invalid domain character",
//   "invalid international domain name".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "voram_client/result.hpp"

namespace oidc_client::url {

struct Url {
  std::string scheme;               // ASCII lower-cased, without the ":"
  bool special = false;             // http, https, ws, wss, ftp or file: "\" ends its authority too
  std::optional<std::string> host;  // none when the URL has no authority ("mailto:x")
  std::optional<std::uint16_t> port;  // none when absent or equal to the scheme's default
  bool userinfo = false;    // the authority holds user information (an "@"), even an empty one
  bool empty_port = false;  // the authority ends in a ":" with no port after it ("http://h:/x")
};

voram_client::Result<Url, std::string> parse(std::string_view text);

}  // namespace oidc_client::url
