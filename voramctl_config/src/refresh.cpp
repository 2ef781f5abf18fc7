/*
 * Turns OIDC token grants into Credentials. The context's OidcConfig is mapped to an OAuthConfig,
 * and the grant is sent through the given HttpClient. The granted lifetime becomes an RFC 3339
 * expiry text measured from the system clock. Failures from the OIDC client are wrapped as Auth
 * ConfigErrors.
 */
#include "voramctl_config/refresh.hpp"

#include <algorithm>
#include <limits>
#include <utility>

#include "voramctl_config/rfc3339.hpp"

namespace voramctl_config::refresh {

namespace {

// The expiry text of a granted token; a lifetime beyond the signed range is as long as any.
std::string expiry_of(std::optional<std::uint64_t> expires_in) {
  if (!expires_in) return expires_at_from(std::nullopt);
  // Lifetimes above INT64_MAX are clamped before the signed cast, which would otherwise turn them
  // negative.
  constexpr auto kMaxLifetime = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  return expires_at_from(static_cast<std::int64_t>(std::min(*expires_in, kMaxLifetime)));
}

}  // namespace

std::string expires_at_from(std::optional<std::int64_t> expires_in) {
  return expires_at_from(expires_in, std::chrono::system_clock::now());
}

std::string expires_at_from(std::optional<std::int64_t> expires_in, std::chrono::system_clock::time_point now) {
  rfc3339::Instant at = rfc3339::from_time_point(now);
  // A grant that states no lifetime is taken as one hour.
  const std::int64_t lifetime = expires_in.value_or(3600);
  std::int64_t seconds;
  // Beyond the years 0000 to 9999 the text is clamped to their first or last instant.
  if (__builtin_add_overflow(at.seconds, lifetime, &seconds) || seconds > rfc3339::kMax.seconds) {
    at = lifetime < 0 ? rfc3339::kMin : rfc3339::kMax;
  } else if (seconds < rfc3339::kMin.seconds) {
    at = rfc3339::kMin;
  } else {
    at.seconds = seconds;
  }
  return rfc3339::format_utc(at);
}

oidc_client::OAuthConfig to_oauth_config(const OidcConfig& oidc, std::optional<std::string> client_secret) {
  oidc_client::OAuthConfig config;
  config.client_id = oidc.clientId;
  config.issuer = oidc.issuer;
  config.client_secret = std::move(client_secret);
  config.scopes = oidc.scopes;
  return config;
}

Result<Credentials> refresh_access_token(const OidcConfig& oidc, std::string_view refresh_token,
                                         oidc_client::HttpClient& http) {
  // The refresh grant never sends the context's client secret.
  const oidc_client::OAuthConfig config = to_oauth_config(oidc, std::nullopt);
  auto answer = oidc_client::refresh_token(config, refresh_token, http);
  if (!answer) return Err{ConfigError::make_auth("token refresh failed", std::move(answer).error())};
  Credentials out;
  out.accessToken = std::move(answer->access_token);
  // A server that returns no new refresh token leaves the old one in use.
  out.refreshToken = answer->refresh_token ? std::move(*answer->refresh_token) : std::string(refresh_token);
  out.expiresAt = expiry_of(answer->expires_in);
  return out;
}

Result<Credentials> client_credentials_token(const OidcConfig& oidc, std::string_view client_secret,
                                             oidc_client::HttpClient& http) {
  const oidc_client::OAuthConfig config = to_oauth_config(oidc, std::string(client_secret));
  auto answer = oidc_client::client_credentials_token(config, http);
  if (!answer) return Err{ConfigError::make_auth("client credentials token exchange failed", std::move(answer).error())};
  Credentials out;
  out.accessToken = std::move(answer->access_token);
  // This grant yields no refresh token, so refreshToken stays unset.
  out.expiresAt = expiry_of(answer->expires_in);
  return out;
}

}  // namespace voramctl_config::refresh
