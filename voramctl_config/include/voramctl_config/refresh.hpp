// The token operations of a voramctl context, on top of the OAuth client, and the expiry text of
// newly obtained tokens. They return Credentials ready to be stored; storing them is the
// caller's job. Calls block while they talk to the network and hold no lock.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "oidc_client/oidc_client.hpp"
#include "voramctl_config/error.hpp"
#include "voramctl_config/types.hpp"

namespace voramctl_config::refresh {

// The RFC 3339 expiry of a token obtained now: the current UTC time plus `expires_in` seconds
// (3600 when absent; zero and negative lifetimes taken as they are), written as
// "2025-03-01T12:00:00.125+00:00" (a fraction of 3, 6 or 9 digits only when the nanoseconds
// are not zero). Results outside the years 0000 to 9999 are clamped to that range.
std::string expires_at_from(std::optional<std::int64_t> expires_in);
std::string expires_at_from(std::optional<std::int64_t> expires_in, std::chrono::system_clock::time_point now);

// The OAuth settings of a context: its issuer (so the endpoint is always discovered), client
// id and scopes, with the given secret.
oidc_client::OAuthConfig to_oauth_config(const OidcConfig& oidc, std::optional<std::string> client_secret);

// The refresh-token grant, never sending the context's client secret. The new Credentials keep
// the used refresh token when the answer has none. Failure: Auth "token refresh failed".
Result<Credentials> refresh_access_token(const OidcConfig& oidc, std::string_view refresh_token,
                                         oidc_client::HttpClient& http);

// The client-credentials grant with the given secret; the Credentials have no refresh token.
// Failure: Auth "client credentials token exchange failed".
Result<Credentials> client_credentials_token(const OidcConfig& oidc, std::string_view client_secret,
                                             oidc_client::HttpClient& http);

}  // namespace voramctl_config::refresh
