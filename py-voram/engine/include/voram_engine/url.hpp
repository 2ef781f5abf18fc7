// URLs as the settings and the engine client need them: parsing without a base by the WHATWG URL
// standard (special schemes, credentials, domain, IPv4 and IPv6 hosts, ports, percent-encoding
// and dot segments), the serialised form, and a display form that hides a password.
//
// Error texts describe the fault: "relative URL without a base", "empty host", "invalid port
// number", "invalid IPv4 address", "invalid IPv6 address", "invalid domain character",
// "invalid international domain name".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "voram_client/result.hpp"

namespace voram_engine::url {

struct Url {
  std::string scheme;    // lower-case, without ":"
  std::string username;  // percent-encoded
  std::string password;  // percent-encoded
  std::optional<std::string> host;  // serialised: a domain, "a.b.c.d" or "[v6]"; absent: no host
  std::optional<std::uint16_t> port;  // absent for the scheme's default port
  std::string path;      // serialised path ("/a/b", or the opaque path)
  std::optional<std::string> query;
  std::optional<std::string> fragment;

  bool is_special() const noexcept;
  // The serialised URL ("href").
  std::string href() const;
};

voram_client::Result<Url, std::string> parse(std::string_view input);

// The text with the password of an "scheme://user:password@host" prefix replaced by "***", for
// log records and messages; any other text comes back unchanged.
std::string redact_password(std::string_view text);

}  // namespace voram_engine::url
