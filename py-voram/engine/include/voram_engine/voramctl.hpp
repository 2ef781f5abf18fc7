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
#include "voramctl_config/store.hpp"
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

// How long a call waits for another process's refresh of the same login (for the login's lock):
// its own time limit when it has one (`timeout_seconds` of `execute`); otherwise as long as a
// refresh may take with the configuration's `request_limit` on each of its two requests, and a
// second for the store, so that a waiter sees the outcome of a refresh that ends within its limits.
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
// meanwhile are used as they are, and credentials removed meanwhile count as none. Nothing is
// saved over a file other than the one its tokens came from: a refresh's tokens never over a file
// removed or replaced (a logout, a new login) while it waited or ran, with the lock or without
// one; and tokens of the client-credentials grant only over the file (or the absence of one) that
// the look-up read first, and not while another refresh holds the lock (that refresh saves its
// own).
// Refreshed tokens that cannot be saved (a full disk) are kept in this process for their context,
// used and refreshed from there, and saved again at each look-up, until they are saved or the
// file they came from no longer stands at its path.
//
// What bounds each step: each request of a refresh (discovery, token) takes the configuration's
// time limit, as every request of its HTTP client does, and is never cut short by a call's own
// limit, since a token request that is sent may spend a single-use refresh token; for the same
// reason the first interruption of the calling thread lets a sent token request finish (with a
// warning) and takes effect after it, while a second one, and any interruption of the other
// steps, ends the call at once. A call's own limit bounds only its waits, for another thread's
// look-up and for the lock; without one it waits for another thread's whole look-up (each of
// whose requests the configuration's limit bounds) and for the lock `refresh_wait_limit` from its
// start, however many look-ups it waited for before. When the
// wait for the lock runs out, the refresh counts as failed, and that outcome is the call's own:
// callers waiting for it look again with their own limits. A call whose wait for another thread's
// look-up ran out never sends a refresh token that look-up has sent, nor does a look-up after one
// that was interrupted or whose caller's wait ran out. Log records go to
// `_voram_native::api_client` and never hold a token.
class VoramctlCredentialProvider {
 public:
  using Clock = std::function<std::chrono::system_clock::time_point()>;

  VoramctlCredentialProvider(std::string context_name, std::filesystem::path config_dir,
                             std::optional<voramctl_config::OidcConfig> oidc, oidc_client::HttpClientHandle http_client,
                             Clock now = &std::chrono::system_clock::now);

  VoramctlCredentialProvider(const VoramctlCredentialProvider&) = delete;
  VoramctlCredentialProvider& operator=(const VoramctlCredentialProvider&) = delete;

  // The whole Authorization value ("Bearer {token}"), or the reason none can be had. `call_limit`
  // is the call's own time limit, if any; `request_limit` the configuration's, which bounds each
  // request.
  voram_client::Result<std::string, std::string> get_token(std::optional<std::chrono::milliseconds> call_limit,
                                                           std::chrono::milliseconds request_limit);

  struct Episode;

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
  // How long a call waits: with a limit of its own, until `call_deadline` for everything it waits
  // for; for the lock, until `lock_deadline`, `wait_limit` (named in the warning when it runs out)
  // after the call began.
  struct Limits {
    std::chrono::milliseconds wait_limit;
    std::optional<std::chrono::steady_clock::time_point> call_deadline;
    std::chrono::steady_clock::time_point lock_deadline;
  };
  // The stored login as read, and the file it was read from (nothing when none stood there).
  struct Login {
    std::optional<voramctl_config::Credentials> credentials;
    voramctl_config::store::Standing file;
  };
  // A look-up of `episode`, which never sends a refresh token sent in it before.
  TokenLookUp look_up(const Limits& limits, Episode& episode);
  struct Refresh;
  Refresh refresh(const Login& first, const Limits& limits, Episode& episode);
  // The stored credentials, or the refreshed ones this process keeps for them while the file they
  // came from stands (`kept` says which); `file` is set to the file read.
  voramctl_config::Result<std::optional<voramctl_config::Credentials>> read_login(
      voramctl_config::store::Standing& file, bool* kept = nullptr);
  // Keeps refreshed credentials that could not be saved over `file`, until they are.
  void keep(const voramctl_config::Credentials& refreshed, const voramctl_config::store::Standing& file);
  // Tries again to save credentials kept in this process over the file they came from.
  void save_kept(const voramctl_config::Credentials& kept, const voramctl_config::store::Standing& file);
  // Saves credentials obtained without a refresh (the client-credentials grant) over what `read`
  // says stood at the path when the look-up began; false when they were left unsaved (another
  // refresh holds the login's lock, or the login changed since).
  voramctl_config::Result<bool> save_granted(const voramctl_config::Credentials& granted,
                                             const voramctl_config::store::Standing& read);

  std::string context_name_;
  std::filesystem::path config_dir_;
  std::optional<voramctl_config::OidcConfig> oidc_;
  oidc_client::HttpClientHandle http_client_;
  Clock now_;
  oidc_client::process::PerProcess<Cache> cache_;
};

}  // namespace voram_engine::voramctl
