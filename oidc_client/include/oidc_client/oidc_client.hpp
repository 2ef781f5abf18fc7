// OAuth 2.0 token acquisition: the token endpoint from configuration or OpenID discovery, the
// client-credentials and refresh-token grants, and a client-credentials token source that
// remembers its token.
//
// Every call blocks the calling thread while it talks to the network (the engine client runs
// them with the interpreter lock released). Requests go through the HTTP client the caller
// lends, so they share its connection pool, time limit and TLS setting. Nothing here logs, and
// no error text holds a token or a secret.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "oidc_client/error.hpp"
#include "oidc_client/http_client.hpp"
#include "oidc_client/process.hpp"

namespace oidc_client {

struct OAuthConfig {
  std::string client_id;
  std::optional<std::string> issuer;              // for OpenID discovery
  std::optional<std::string> token_endpoint;      // used unchanged when present
  std::optional<std::string> authorize_endpoint;  // the last resort for the token endpoint
  std::optional<std::string> client_secret;       // when present, HTTP Basic client authentication
  std::optional<std::vector<std::string>> scopes;  // asked for by the client-credentials grant
};

// The answer of a client-credentials grant.
struct ClientCredentialsToken {
  std::string access_token;
  std::optional<std::uint64_t> expires_in;  // seconds
};

// The answer of a refresh-token grant.
struct RefreshedToken {
  std::string access_token;
  std::optional<std::string> refresh_token;  // a new refresh token, when the server sent one
  std::optional<std::uint64_t> expires_in;   // seconds
};

// The token endpoint: `token_endpoint` as given, else the one discovered at `issuer`, else
// `authorize_endpoint` as given, else AuthError NoTokenEndpoint. Resolved anew on every call.
Result<std::string, AuthError> resolve_token_endpoint(const OAuthConfig& config, HttpClient& http);

// GET "{issuer without trailing slashes}/.well-known/openid-configuration" and its string
// member "token_endpoint". Failures are AuthError Discovery.
Result<std::string, AuthError> discover_token_endpoint(std::string_view issuer, HttpClient& http);

// grant_type=client_credentials (and "scope", the scopes joined by blanks, when not empty).
Result<ClientCredentialsToken, AuthError> client_credentials_token(const OAuthConfig& config, HttpClient& http);

// grant_type=refresh_token with the given refresh token; no scope is sent. The token request,
// once sent, runs on to its answer at the calling thread's first interruption (see
// `HttpRequest::finish_once_sent`): the provider may have spent the refresh token by then.
Result<RefreshedToken, AuthError> refresh_token(const OAuthConfig& config, std::string_view refresh_token,
                                                HttpClient& http);

// A client-credentials token source with a one-token cache.
//
// `get_token` takes the turn to acquire for a whole acquisition (discovery and token request
// included), so concurrent callers wait for the first one's token rather than each asking for
// one; a caller whose thread is interrupted stops waiting (AuthError Other "interrupted"). A
// token is reused until its lifetime ends on the steady clock: `expires_in` less 30 seconds (0
// when that is 30 or less), or 270 seconds when the answer gave no `expires_in`. A failed grant
// leaves the cache as it was. A process made by fork() starts with an empty cache and never
// waits for an acquisition of its parent's.
class CachedTokenProvider {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  CachedTokenProvider(OAuthConfig oauth_config, HttpClientHandle http_client);
  // Test seam: reads the time from `now` in place of the steady clock.
  CachedTokenProvider(OAuthConfig oauth_config, HttpClientHandle http_client, Clock now);

  CachedTokenProvider(const CachedTokenProvider&) = delete;
  CachedTokenProvider& operator=(const CachedTokenProvider&) = delete;

  // The access token (without a scheme), or the failed grant's AuthError.
  Result<std::string, AuthError> get_token();

  const OAuthConfig& oauth_config() const noexcept { return oauth_config_; }

 private:
  struct CachedToken {
    std::string access_token;
    std::chrono::steady_clock::time_point expires_at;
  };

  struct State {
    std::mutex mutex;
    std::condition_variable turn_free;
    bool acquiring = false;            // guarded by `mutex`
    std::optional<CachedToken> cache;  // guarded by `mutex`
  };

  OAuthConfig oauth_config_;
  HttpClientHandle http_client_;
  Clock now_;
  process::PerProcess<State> state_;
};

}  // namespace oidc_client
