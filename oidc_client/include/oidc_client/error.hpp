// The one error value of the token client.
#pragma once

#include <cstdint>
#include <source_location>
#include <string>

namespace oidc_client {

struct AuthError {
  enum class Kind : std::uint8_t {
    Other,            // shown as the message itself
    TokenRequest,     // "Failed fetching token: {message}"
    Discovery,        // "OIDC discovery failed: {message}"
    NoTokenEndpoint,  // a fixed text; carries no message
  };

  Kind kind = Kind::Other;
  std::string message;  // empty for NoTokenEndpoint
  // Where in the library the error was raised; kept for diagnosis, never part of the text.
  std::source_location location;

  static AuthError other(std::string message, std::source_location where = std::source_location::current());
  static AuthError token_request(std::string message,
                                 std::source_location where = std::source_location::current());
  static AuthError discovery(std::string message, std::source_location where = std::source_location::current());
  static AuthError no_token_endpoint(std::source_location where = std::source_location::current());

  // The display text. It never holds a token or a client secret.
  std::string to_string() const;
};

}  // namespace oidc_client
