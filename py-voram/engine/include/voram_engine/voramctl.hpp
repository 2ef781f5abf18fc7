// What the engine client takes from the store of the command-line tool `voramctl`: the current
// context's server (the engine URL when no setting names one) and its stored tokens, refreshed
// or obtained anew and written back when needed.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "oidc_client/http_client.hpp"
#include "oidc_client/process.hpp"
#include "voram_client/result.hpp"
#include "voramctl_config/error.hpp"
#include "voramctl_config/rfc3339.hpp"
#include "voramctl_config/types.hpp"

namespace voram_engine::voramctl {

// The current context of the voramctl configuration: its name, the configuration directory and
// the context's settings. Nothing when there is no home directory, the configuration cannot be
// read or parsed, no context is current, or the current one is not listed.
struct CurrentContext {
  std::string name;
  std::filesystem::path config_dir;
  voramctl_config::ContextConfig context;
};
std::optional<CurrentContext> current_context();

// The `server` of the current context, or nothing (as `current_context`, or no server).
std::optional<std::string> current_server();

// How long a call waits for another caller's refresh of the same login: its own time limit when
// it has one (`timeout_seconds` of `execute`); otherwise as long as a refresh may take with the
// configuration's `request_limit` on each of its two requests, and a second for the store, so that
// a waiter sees the outcome of a refresh that ends within its limits.
std::chrono::milliseconds refresh_wait_limit(std::optional<std::chrono::milliseconds> call_limit,
                                             std::chrono::milliseconds request_limit);

struct TokenLookUp;

// The token source built from the current context. Its cache holds one finished Authorization
// value; the cache lock is held only to read or replace that entry, never across disk access or
// token requests.
//
// When the cache cannot answer, the value is looked up (disk, refresh, fallbacks). At most one
// look-up per context runs in the process at a time, whichever configuration's provider starts
// it: a refresh token is used once, which providers that rotate refresh tokens require. Callers
// that arrive meanwhile wait for it (interruptibly, holding no lock) and take its outcome, failure
// included; the next call after it may look up again. A look-up ended by an interruption tells
// its waiters nothing, and one of them looks up instead. A process made by fork() starts with an
// empty cache and never waits for a look-up of its parent's.
//
// Across processes, a refresh and the save of its outcome hold the lock of the context's stored
// credentials, and they are read again once it is held: tokens that another process refreshed
// meanwhile are used as they are, and credentials removed meanwhile count as none. A refresh's
// tokens are never saved over a file removed or replaced (a logout, a new login) while the refresh
// waited or ran, and tokens of the client-credentials grant are not saved while another refresh
// holds the lock (that refresh saves its own).
//
// What bounds each step: each request of a refresh (discovery, token) takes the configuration's
// time limit, as every request of its HTTP client does, and is never cut short by a call's own
// limit, since a token request that is sent may spend a single-use refresh token. A call's wait
// limit (`refresh_wait_limit`) bounds only its waits, for another caller's look-up and for the
// lock; when the wait for the lock runs out, the refresh counts as failed, and that outcome is the
// call's own: callers waiting for it look again with their own limits. An interruption of the
// calling thread ends the waits and the requests. Log records go to `_voram_native::api_client`
// and never hold a token.
class VoramctlCredentialProvider {
 public:
  using Clock = std::function<std::chrono::system_clock::time_point()>;

  VoramctlCredentialProvider(std::string context_name, std::filesystem::path config_dir,
                             std::optional<voramctl_config::OidcConfig> oidc, oidc_client::HttpClientHandle http_client,
                             Clock now = &std::chrono::system_clock::now);

  VoramctlCredentialProvider(const VoramctlCredentialProvider&) = delete;
  VoramctlCredentialProvider& operator=(const VoramctlCredentialProvider&) = delete;

  // The whole Authorization value ("Bearer {token}"), or the reason none can be had, waiting no
  // longer than `wait_limit` for another caller's refresh.
  voram_client::Result<std::string, std::string> get_token(std::chrono::milliseconds wait_limit);

  // Remembers `header_value`, made from `credentials`, until 30 seconds before their expiry (one
  // hour from now when they state none that reads as an RFC 3339 date-time).
  void cache_credentials(const voramctl_config::Credentials& credentials, std::string header_value);

  const std::string& context_name() const noexcept { return context_name_; }

 private:
  struct CachedVoramctlToken {
    std::string header_value;
    // The credentials' own expiry, or one hour after caching when they state none that reads.
    voramctl_config::rfc3339::Instant expires_at;
  };

  struct Cache {
    std::mutex mutex;
    std::optional<CachedVoramctlToken> entry;  // guarded by `mutex`
  };
  bool usable(const CachedVoramctlToken& entry) const;
  // Stored credentials with an access token that is not about to expire.
  bool fresh(const std::optional<voramctl_config::Credentials>& credentials) const;
  std::optional<std::string> cached_value();
  std::string remember(const voramctl_config::Credentials& credentials);
  // How long a call waits for another caller's refresh, and when that runs out.
  struct Limit {
    std::chrono::milliseconds wait_limit;
    std::chrono::steady_clock::time_point deadline;
  };
  TokenLookUp look_up(const Limit& limit);
  struct Refresh;
  Refresh refresh(const voramctl_config::Credentials& first, std::chrono::steady_clock::time_point deadline);
  // Saves credentials obtained without a refresh (the client-credentials grant); false when they
  // were left unsaved because another refresh holds the login's lock.
  voramctl_config::Result<bool> save_granted(const voramctl_config::Credentials& granted);

  std::string context_name_;
  std::filesystem::path config_dir_;
  std::optional<voramctl_config::OidcConfig> oidc_;
  oidc_client::HttpClientHandle http_client_;
  Clock now_;
  oidc_client::process::PerProcess<Cache> cache_;
};

}  // namespace voram_engine::voramctl
