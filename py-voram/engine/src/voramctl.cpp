#include "voram_engine/voramctl.hpp"

#include <algorithm>
#include <condition_variable>
#include <map>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "oidc_client/error.hpp"
#include "oidc_client/interrupt.hpp"
#include "voram_engine/api_client.hpp"
#include "voram_log/log.hpp"
#include "voramctl_config/refresh.hpp"
#include "voramctl_config/rfc3339.hpp"
#include "voramctl_config/store.hpp"

namespace voram_engine::voramctl {

using voram_client::Err;
using voram_client::Result;
using voramctl_config::Credentials;
namespace store = voramctl_config::store;
namespace refresh = voramctl_config::refresh;
namespace rfc3339 = voramctl_config::rfc3339;
namespace interrupt = oidc_client::interrupt;

// What a look-up ended with: the Authorization value or the failure, and the credentials the
// value was made from when it may be cached. A look-up whose wait for the lock ran out before it
// found a usable token ended by its caller's own time limit: its outcome is that caller's only.
struct TokenLookUp {
  Result<std::string, std::string> value;
  std::optional<Credentials> remembered;
  bool waited_out = false;
};

// What a refresh ended with, and the credentials it found or made.
struct VoramctlCredentialProvider::Refresh {
  enum class Kind {
    Refreshed,     // new credentials, saved or with the reason they could not be
    FoundFresh,    // another refresh stored fresh credentials meanwhile
    Gone,          // the stored credentials were removed (a logout) or replaced (a login) meanwhile
    LockTimedOut,  // another refresh held the lock until this call's wait ran out
    AlreadySent,   // another look-up of this process sent this refresh token already
    Failed,
    Interrupted,
  } kind;
  std::optional<Credentials> credentials = std::nullopt;
  std::optional<std::string> save_error = std::nullopt;
};

// The refresh tokens that the look-ups of one context have sent since the last one that told its
// waiters its outcome: a look-up interrupted, or whose caller's wait ran out, tells them nothing,
// and the look-ups after it, or beside it, must not send again a refresh token that a provider may
// take for one use only.
struct VoramctlCredentialProvider::Episode {
  std::mutex mutex;
  std::vector<std::string> sent;  // guarded by `mutex`

  // Records `refresh_token` as sent; false when it was already.
  bool claim(const std::string& refresh_token) {
    std::lock_guard lock(mutex);
    if (std::ranges::find(sent, refresh_token) != sent.end()) return false;
    sent.push_back(refresh_token);
    return true;
  }
  // Takes a claim back: the refresh token was never sent after all.
  void release(const std::string& refresh_token) {
    std::lock_guard lock(mutex);
    if (const auto it = std::ranges::find(sent, refresh_token); it != sent.end()) sent.erase(it);
  }
};

namespace {

using Episode = VoramctlCredentialProvider::Episode;
using Key = std::pair<std::string, std::string>;  // configuration directory, context name

// One look-up in flight for a context, and the callers waiting for its outcome.
struct Flight {
  std::mutex mutex;
  std::condition_variable landed_cv;
  bool landed = false;  // guarded by `mutex`
  // The look-up was interrupted, or its caller's wait ran out: it tells its waiters nothing.
  bool abandoned = false;
  std::optional<TokenLookUp> outcome;
  std::shared_ptr<Episode> episode;
};

// The look-ups in flight in this process, and the episodes they belong to, by configuration
// directory and context name. An episode ends when a look-up tells its waiters its outcome.
struct Flights {
  std::mutex mutex;
  std::map<Key, std::shared_ptr<Flight>> by_context;   // guarded by `mutex`
  std::map<Key, std::shared_ptr<Episode>> episodes;    // guarded by `mutex`
};

Flights& flights() {
  // Never destroyed: requests may still run while the process exits.
  static auto* const all = new oidc_client::process::PerProcess<Flights>();
  return all->get();
}

// Refreshed credentials that could not be saved (a full disk), by configuration directory and
// context name, with the file they were refreshed from. The refresh token they hold may be the
// only one the provider still takes, so the process keeps them until a save succeeds, for as long
// as that file stands: a login changed on disk meanwhile (a logout, a new login, another
// process's refresh) wins over them. A child made by fork() starts without them: it would race its
// parent with the same single-use refresh token, and may cost the parent its login.
struct KeptLogin {
  Credentials credentials;
  store::FileId file;
};
struct KeptLogins {
  std::mutex mutex;
  std::map<Key, KeptLogin> by_context;  // guarded by `mutex`
};

KeptLogins& kept_logins() {
  static auto* const all = new oidc_client::process::PerProcess<KeptLogins>();
  return all->get();
}

constexpr std::chrono::seconds kMargin{30};
// How often a refresh waiting for another process's looks at the store's lock again.
constexpr std::chrono::milliseconds kLockPoll{5};
constexpr std::chrono::seconds kAssumedLifetime{3600};
// What a refresh takes besides its two requests: the reading and the save of the store.
constexpr std::chrono::seconds kStoreAllowance{1};

using SteadyClock = std::chrono::steady_clock;

// `time_limit` from now, or never when that lies beyond what the clock can count.
SteadyClock::time_point deadline_after(std::chrono::milliseconds time_limit) {
  const SteadyClock::time_point now = SteadyClock::now();
  if (time_limit >= std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::time_point::max() - now))
    return SteadyClock::time_point::max();
  return now + time_limit;
}

std::string for_context(std::string_view text, const std::string& context) {
  return std::string(text) + " for context '" + context + "'";
}

bool has_access_token(const std::optional<Credentials>& credentials) {
  return credentials && !credentials->accessToken.empty();
}

}  // namespace

std::optional<CurrentContext> current_context() {
  auto dir = store::config_dir();
  if (!dir) return std::nullopt;
  auto config = store::load_config_from(*dir);
  if (!config || !config->currentContext) return std::nullopt;
  auto it = config->contexts.find(*config->currentContext);
  if (it == config->contexts.end()) return std::nullopt;
  return CurrentContext{it->first, std::move(*dir), std::move(it->second)};
}

VoramctlCredentialProvider::VoramctlCredentialProvider(std::string context_name, std::filesystem::path config_dir,
                                                       std::optional<voramctl_config::OidcConfig> oidc,
                                                       oidc_client::HttpClientHandle http_client, Clock now)
    : context_name_(std::move(context_name)),
      config_dir_(std::move(config_dir)),
      oidc_(std::move(oidc)),
      http_client_(std::move(http_client)),
      now_(std::move(now)) {}

bool VoramctlCredentialProvider::usable(const CachedVoramctlToken& entry) const {
  // Strictly before 30 seconds ahead of the expiry, to the nanosecond.
  const rfc3339::Instant now = rfc3339::from_time_point(now_());
  return std::pair(now.seconds + kMargin.count(), now.nanoseconds) <
         std::pair(entry.expires_at.seconds, entry.expires_at.nanoseconds);
}

bool VoramctlCredentialProvider::fresh(const std::optional<Credentials>& credentials) const {
  return has_access_token(credentials) && !store::is_expired(*credentials, now_());
}

void VoramctlCredentialProvider::cache_credentials(const Credentials& credentials, std::string header_value) {
  // An expiry that does not read as a date-time (or is absent): one hour from now stands in.
  std::optional<rfc3339::Instant> expires_at;
  if (credentials.expiresAt) expires_at = rfc3339::parse(*credentials.expiresAt);
  if (!expires_at) expires_at = rfc3339::from_time_point(now_() + kAssumedLifetime);
  Cache& cache = cache_.get();
  std::lock_guard lock(cache.mutex);
  cache.entry = CachedVoramctlToken{std::move(header_value), *expires_at};
}

std::string VoramctlCredentialProvider::remember(const Credentials& credentials) {
  std::string value = "Bearer " + credentials.accessToken;
  cache_credentials(credentials, value);
  return value;
}

std::optional<std::string> VoramctlCredentialProvider::cached_value() {
  Cache& cache = cache_.get();
  std::lock_guard lock(cache.mutex);
  if (cache.entry && usable(*cache.entry)) return cache.entry->header_value;
  return std::nullopt;
}

std::chrono::milliseconds refresh_wait_limit(std::optional<std::chrono::milliseconds> call_limit,
                                             std::chrono::milliseconds request_limit) {
  if (call_limit) return *call_limit;
  using std::chrono::milliseconds;
  const milliseconds allowance = kStoreAllowance;
  if (request_limit > (milliseconds::max() - allowance) / 2) return milliseconds::max();
  return 2 * request_limit + allowance;
}

Result<std::string, std::string> VoramctlCredentialProvider::get_token(
    std::optional<std::chrono::milliseconds> call_limit, std::chrono::milliseconds request_limit) {
  if (std::optional<std::string> value = cached_value()) {
    VORAM_LOG_DEBUG(kApiClientTarget, for_context("Using cached voramctl token", context_name_));
    return std::move(*value);
  }
  // A call without a limit of its own waits for the lock, counted from now, as long as a refresh
  // may take, however many look-ups it waits for before: their waits for the lock run out no later.
  const std::chrono::milliseconds wait_limit = refresh_wait_limit(call_limit, request_limit);
  const std::optional<SteadyClock::time_point> call_deadline =
      call_limit ? std::optional(deadline_after(*call_limit)) : std::nullopt;
  const Limits limits{wait_limit, call_deadline, call_deadline.value_or(deadline_after(wait_limit))};

  const Key key{config_dir_.native(), context_name_};
  for (;;) {
    std::shared_ptr<Flight> flight;
    bool leading = false;
    {
      Flights& all = flights();
      std::lock_guard lock(all.mutex);
      std::shared_ptr<Flight>& slot = all.by_context[key];
      if (!slot) {
        slot = std::make_shared<Flight>();
        std::shared_ptr<Episode>& episode = all.episodes[key];
        if (!episode) episode = std::make_shared<Episode>();
        slot->episode = episode;
        leading = true;
      }
      flight = slot;
    }

    if (leading) {
      // Lands the flight on every way out, so no waiter is left behind. One that tells its outcome
      // ends the episode: the next look-up may send the refresh token it finds again.
      struct Landing {
        const Key& key;
        Flight& flight;
        std::optional<TokenLookUp> outcome;
        ~Landing() {
          {
            Flights& all = flights();
            std::lock_guard lock(all.mutex);
            all.by_context.erase(key);
            if (outcome) all.episodes.erase(key);
          }
          {
            std::lock_guard lock(flight.mutex);
            flight.landed = true;
            flight.abandoned = !outcome.has_value();
            flight.outcome = std::move(outcome);
          }
          flight.landed_cv.notify_all();
        }
      } landing{key, *flight, std::nullopt};
      TokenLookUp outcome = look_up(limits, *flight->episode);
      // A token obtained before an interruption took effect (a token request let finish) is as
      // good for the waiters as any.
      if (!outcome.waited_out && (outcome.value || !interrupt::fired())) landing.outcome = outcome;
      return std::move(outcome.value);
    }

    // A call without a limit of its own waits for the whole look-up, each of whose requests the
    // configuration's limit bounds; one with a limit waits no longer than that.
    std::unique_lock lock(flight->mutex);
    switch (interrupt::wait_until(lock, flight->landed_cv, call_deadline.value_or(SteadyClock::time_point::max()),
                                  [&] { return flight->landed; })) {
      case interrupt::Waited::Interrupted:
        return Err{std::string(interrupt::kInterrupted)};
      case interrupt::Waited::TimedOut:
        // This call's wait ran out first: it looks up on its own, finds the lock of any refresh
        // still running held, and never sends a refresh token that look-up has sent.
        lock.unlock();
        return std::move(look_up(limits, *flight->episode).value);
      case interrupt::Waited::Ready:
        break;
    }
    if (flight->abandoned) continue;
    TokenLookUp outcome = *flight->outcome;
    lock.unlock();
    if (outcome.remembered && outcome.value) cache_credentials(*outcome.remembered, *outcome.value);
    return std::move(outcome.value);
  }
}

voramctl_config::Result<std::optional<Credentials>> VoramctlCredentialProvider::read_login(store::Standing& file,
                                                                                           bool* kept) {
  if (kept != nullptr) *kept = false;
  auto loaded = store::load_credentials_from(config_dir_, context_name_, &file);
  if (!loaded) return loaded;
  KeptLogins& all = kept_logins();
  std::lock_guard lock(all.mutex);
  const auto it = all.by_context.find(Key{config_dir_.native(), context_name_});
  if (it == all.by_context.end()) return loaded;
  if (!file || *file != it->second.file) {
    all.by_context.erase(it);
    return loaded;
  }
  if (kept != nullptr) *kept = true;
  return std::optional<Credentials>(it->second.credentials);
}

void VoramctlCredentialProvider::keep(const Credentials& refreshed, const store::Standing& file) {
  KeptLogins& all = kept_logins();
  std::lock_guard lock(all.mutex);
  const Key key{config_dir_.native(), context_name_};
  if (file) {
    all.by_context.insert_or_assign(key, KeptLogin{refreshed, *file});
  } else {
    all.by_context.erase(key);
  }
}

void VoramctlCredentialProvider::save_kept(const Credentials& kept, const store::Standing& file) {
  // Under the login's lock, unless another refresh holds it (that one saves its own outcome), and
  // only over the file they were refreshed from. Whatever the outcome, the next read tells: a new
  // file at the path (this save's, or a login changed meanwhile) wins over the kept tokens.
  store::CredentialsLock lock(config_dir_, context_name_);
  if (lock.try_lock() == store::CredentialsLock::State::Busy) return;
  if (auto saved = store::save_credentials_to(config_dir_, context_name_, kept, &file); saved && *saved)
    VORAM_LOG_DEBUG(kApiClientTarget, for_context("Saved the refreshed credentials kept in this process", context_name_));
}

TokenLookUp VoramctlCredentialProvider::look_up(const Limits& limits, Episode& episode) {
  auto remembered = [this](const Credentials& credentials) {
    return TokenLookUp{remember(credentials), credentials};
  };
  // A token request stopped by Ctrl-C ends the look-up: no fallback, no warning.
  const TokenLookUp interrupted{Err{std::string(interrupt::kInterrupted)}, std::nullopt};

  Login first;
  bool kept = false;
  auto loaded = read_login(first.file, &kept);
  // Refreshed credentials kept in this process are saved again at each look-up.
  if (loaded && kept) {
    save_kept(**loaded, first.file);
    loaded = read_login(first.file);
  }
  if (!loaded) return TokenLookUp{Err{"Failed to load voramctl credentials: " + loaded.error().to_string()}, std::nullopt};
  first.credentials = std::move(*loaded);
  if (fresh(first.credentials)) {
    VORAM_LOG_DEBUG(kApiClientTarget, for_context("Using fresh voramctl credentials from disk", context_name_));
    return remembered(*first.credentials);
  }

  bool waited_out = false;
  if (first.credentials && oidc_ && first.credentials->refreshToken) {
    VORAM_LOG_DEBUG(kApiClientTarget, for_context("Refreshing expired token via OIDC", context_name_));
    Refresh outcome = refresh(first, limits, episode);
    const std::string failed = "Token refresh failed for context '" + context_name_ + "', trying fallbacks";
    switch (outcome.kind) {
      case Refresh::Kind::FoundFresh:
        VORAM_LOG_DEBUG(kApiClientTarget, for_context("Using fresh voramctl credentials from disk", context_name_));
        return remembered(*outcome.credentials);
      case Refresh::Kind::Refreshed:
        if (outcome.save_error) {
          VORAM_LOG_WARN(kApiClientTarget, "Failed to save refreshed credentials to disk: " + *outcome.save_error +
                                               "; the new login is kept in this process until it can be saved");
        }
        VORAM_LOG_INFO(kApiClientTarget, "Token refreshed successfully for context '" + context_name_ + "'");
        return remembered(*outcome.credentials);
      case Refresh::Kind::Interrupted:
        return interrupted;
      case Refresh::Kind::Gone:
        // Removed while this refresh waited or ran (voramctl logout): there is no stored login to
        // renew or to fall back on any more.
        first.credentials.reset();
        break;
      case Refresh::Kind::LockTimedOut:
        waited_out = true;
        VORAM_LOG_WARN(kApiClientTarget, failed +
                                             ": another refresh (in this or another process) held the login's lock "
                                             "longer than this call may wait (" +
                                             std::to_string(limits.wait_limit.count() / 1000) + " s)");
        break;
      case Refresh::Kind::AlreadySent:
        VORAM_LOG_WARN(kApiClientTarget, failed + ": another call in this process sent the login's refresh token");
        break;
      case Refresh::Kind::Failed:
        VORAM_LOG_WARN(kApiClientTarget, failed);
        break;
    }
  }

  // Another process may have refreshed the credentials meanwhile.
  store::Standing read_again;
  if (auto again = read_login(read_again)) {
    if (fresh(*again)) return remembered(**again);
  }

  if (oidc_ && oidc_->clientSecret) {
    VORAM_LOG_DEBUG(kApiClientTarget, for_context("Attempting client_credentials grant", context_name_));
    if (auto granted = refresh::client_credentials_token(*oidc_, *oidc_->clientSecret, *http_client_)) {
      if (auto saved = save_granted(*granted, first.file); !saved) {
        VORAM_LOG_WARN(kApiClientTarget, "Failed to save credentials to disk: " + saved.error().to_string());
      }
      VORAM_LOG_INFO(kApiClientTarget, for_context("Acquired token via client_credentials", context_name_));
      return remembered(*granted);
    }
    if (interrupt::fired()) return interrupted;
  }

  if (has_access_token(first.credentials)) {
    VORAM_LOG_WARN(kApiClientTarget,
                   "Using expired token for context '" + context_name_ + "' — server may reject it");
    return TokenLookUp{"Bearer " + first.credentials->accessToken, std::nullopt, waited_out};
  }
  return TokenLookUp{Err{"No voramctl credentials available for context '" + context_name_ + "' and no way to acquire them"},
                     std::nullopt, waited_out};
}

voramctl_config::Result<bool> VoramctlCredentialProvider::save_granted(const Credentials& granted,
                                                                       const store::Standing& read) {
  // Saved only over what this look-up read first, and not while another refresh holds the login's
  // lock: a logout, a new login or another refresh's outcome (maybe a rotated refresh token) saved
  // since wins, and the granted token serves its call unsaved.
  store::CredentialsLock lock(config_dir_, context_name_);
  if (lock.try_lock() == store::CredentialsLock::State::Busy) return false;
  return store::save_credentials_to(config_dir_, context_name_, granted, &read);
}

VoramctlCredentialProvider::Refresh VoramctlCredentialProvider::refresh(const Login& first, const Limits& limits,
                                                                        Episode& episode) {
  using Kind = Refresh::Kind;
  // Another process that shares the store may be refreshing the same tokens, and a refresh token
  // may be good for one use only: the refreshes of a context take turns, holding the lock of its
  // stored credentials until their outcome is saved. A store that cannot be locked is refreshed
  // without it.
  store::CredentialsLock lock(config_dir_, context_name_);
  bool locked = false;
  for (;;) {
    const store::CredentialsLock::State state = lock.try_lock();
    if (state == store::CredentialsLock::State::Held) {
      locked = true;
      break;
    }
    if (state == store::CredentialsLock::State::Unavailable) break;
    if (state == store::CredentialsLock::State::Gone) return {Kind::Gone};
    if (interrupt::requested()) return {Kind::Interrupted};
    if (SteadyClock::now() >= limits.lock_deadline) return {Kind::LockTimedOut};
    std::this_thread::sleep_for(kLockPoll);
  }

  std::string refresh_token = *first.credentials->refreshToken;
  // The file the refresh's outcome may replace: the one locked, or without a lock the one read.
  store::Standing renewed = first.file;
  if (locked) {
    // The refresh that held the lock before may have renewed the tokens (and used up the refresh
    // token read before the wait), or a logout may have removed them, which must not be undone.
    store::Standing read;
    if (auto again = read_login(read)) {
      // Replaced since it was locked: a login of someone else's, not this refresh's to renew.
      if (!*again || read != lock.locked_file()) return {Kind::Gone};
      if (fresh(*again)) return {Kind::FoundFresh, std::move(**again)};
      if ((*again)->refreshToken) refresh_token = *(*again)->refreshToken;
    }
    renewed = lock.locked_file();
  }
  if (!episode.claim(refresh_token)) return {Kind::AlreadySent};
  // Each request takes the configuration's time limit, however short this call's own: a token
  // request that is sent may spend a single-use refresh token, and its answer is to be kept, also
  // at the first Ctrl-C, which says so.
  const interrupt::Notice notice([this] {
    VORAM_LOG_WARN(kApiClientTarget, "Interrupted while refreshing the token for context '" + context_name_ +
                                         "': the call finishes its token request so that the login is kept, then "
                                         "stops; a second Ctrl-C stops at once");
  });
  auto refreshed = refresh::refresh_access_token(*oidc_, refresh_token, *http_client_);
  if (!refreshed) {
    // A refresh that failed before its token request (the endpoint could not be found: discovery
    // failed or was interrupted) sent nothing; any other failure may have come after sending.
    const std::optional<oidc_client::AuthError>& cause = refreshed.error().auth;
    if (cause && cause->kind != oidc_client::AuthError::Kind::TokenRequest) episode.release(refresh_token);
    return {interrupt::fired() ? Kind::Interrupted : Kind::Failed};
  }
  // Saved only while the file refreshed from still stands, asked right before the new file
  // replaces it: a logout meanwhile removed it, or a new login replaced it, and a save would undo
  // either. Tokens that cannot be saved are kept in this process until they can be.
  auto saved = store::save_credentials_to(config_dir_, context_name_, *refreshed, &renewed);
  if (!saved) {
    keep(*refreshed, renewed);
    return {Kind::Refreshed, std::move(*refreshed), saved.error().to_string()};
  }
  if (!*saved) return {Kind::Gone};
  return {Kind::Refreshed, std::move(*refreshed)};
}

}  // namespace voram_engine::voramctl
