#include "oidc_client/error.hpp"

#include <utility>

namespace oidc_client {

AuthError AuthError::other(std::string message, std::source_location where) {
  return AuthError{Kind::Other, std::move(message), where};
}

AuthError AuthError::token_request(std::string message, std::source_location where) {
  return AuthError{Kind::TokenRequest, std::move(message), where};
}

AuthError AuthError::discovery(std::string message, std::source_location where) {
  return AuthError{Kind::Discovery, std::move(message), where};
}

AuthError AuthError::no_token_endpoint(std::source_location where) {
  return AuthError{Kind::NoTokenEndpoint, {}, where};
}

std::string AuthError::to_string() const {
  switch (kind) {
    case Kind::Other:
      return message;
    case Kind::TokenRequest:
      return "Failed fetching token: " + message;
    case Kind::Discovery:
      return "OIDC discovery failed: " + message;
    case Kind::NoTokenEndpoint:
      return "No token endpoint configured: set token_endpoint, issuer, or authorize_endpoint";
  }
  return message;
}

}  // namespace oidc_client
