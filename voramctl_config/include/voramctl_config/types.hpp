// The records of the voramctl store. Member names are the YAML keys.
//
// Reading rules shared by every record (see store.hpp for the files):
// - keys match byte for byte; a key that is not a member name is skipped with its whole value;
// - a key may stand only once in one mapping; a null key or a key that is not a scalar fails;
// - null is a plain empty value, a plain "~", plain null in any letter case, or a value tagged
//   !!null; a quoted "" or "null" is text; a text member takes any scalar's text unconverted
//   (a plain 8080 or true stays those characters);
// - a value that is not null must be of the member's kind;
// - anchors, aliases and merge keys ("<<") are resolved before members are matched.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "voram_client/result.hpp"

namespace voramctl_config {

// Static authentication of a context (read and kept; nothing uses it).
struct AuthConfig {
  std::optional<std::string> token;
  std::optional<std::string> tokenCommand;
  friend bool operator==(const AuthConfig&, const AuthConfig&) = default;
};

// The OAuth 2.0 client of a context. `issuer` and `clientId` are required.
struct OidcConfig {
  std::string issuer;
  std::string clientId;
  std::optional<std::vector<std::string>> scopes;  // an empty sequence stays an empty list
  std::optional<std::string> clientSecret;
  friend bool operator==(const OidcConfig&, const OidcConfig&) = default;
};

// One context. A context written with no value has all four members absent.
struct ContextConfig {
  std::optional<std::string> server;  // the engine's base URL for this context (not validated)
  std::optional<std::string> defaultTenant;
  std::optional<OidcConfig> oidc;
  std::optional<AuthConfig> auth;
  friend bool operator==(const ContextConfig&, const ContextConfig&) = default;
};

// The whole configuration file; contexts ordered by name (byte-wise ascending).
struct VoramCtlConfig {
  std::optional<std::string> currentContext;  // need not name an existing context
  std::map<std::string, ContextConfig> contexts;
  friend bool operator==(const VoramCtlConfig&, const VoramCtlConfig&) = default;

  // Reads one YAML text (without byte-order mark); no document or a null document gives the
  // empty configuration. The error is the YAML reader's description, naming the key concerned.
  static voram_client::Result<VoramCtlConfig, std::string> deserialize(std::string_view yaml);
};

// The stored tokens of one context. `expiresAt` is kept as text (RFC 3339); only
// store::is_expired reads it. An empty access token is accepted.
struct Credentials {
  std::string accessToken;
  std::optional<std::string> refreshToken;
  std::optional<std::string> expiresAt;
  friend bool operator==(const Credentials&, const Credentials&) = default;

  // Reads one YAML text; no document or a null document fails (the access token is missing).
  static voram_client::Result<Credentials, std::string> deserialize(std::string_view yaml);
};

// The older single credentials file holding every context.
struct CredentialsStore {
  std::map<std::string, Credentials> contexts;
  friend bool operator==(const CredentialsStore&, const CredentialsStore&) = default;

  // Reads one YAML text; no document or a null document gives no contexts.
  static voram_client::Result<CredentialsStore, std::string> deserialize(std::string_view yaml);
};

}  // namespace voramctl_config
