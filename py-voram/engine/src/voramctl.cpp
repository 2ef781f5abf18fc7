#include "voram_engine/voramctl.hpp"

#include <condition_variable>
#include <map>
#include <memory>
#include <thread>
#include <utility>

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
// value was made from when it may be cached.
struct TokenLookUp {
  Result<std::string, std::string> value;
  std::optional<Credentials> remembered;
};

// What a refresh ended with: new credentials (saved, or with the reason they could not be), the
// fresh ones another process stored meanwhile, or nothing.
struct VoramctlCredentialProvider::Refresh {
  enum class Kind { Refreshed, FoundFresh, Failed, Interrupted } kind;
  std::optional<Credentials> credentials;
  std::optional<std::string> save_error;
};

namespace {

// One look-up in flight for a context, and the callers waiting for its outcome.
struct Flight {
  std::mutex mutex;
  std::condition_variable landed_cv;
  bool landed = false;     // guarded by `mutex`
  bool abandoned = false;  // the look-up was interrupted: it tells its waiters nothing
  std::optional<TokenLookUp> outcome;
};

// The look-ups in flight in this process, by configuration directory and context name.
struct Flights {
  std::mutex mutex;
  std::map<std::pair<std::string, std::string>, std::shared_ptr<Flight>> by_context;  // guarded by `mutex`
};

Flights& flights() {
  // Never destroyed: requests may still run while the process exits.
  static auto* const all = new oidc_client::process::PerProcess<Flights>();
  return all->get();
}

constexpr std::chrono::seconds kMargin{30};
// How often a refresh waiting for another process's looks at the store's lock again.
constexpr std::chrono::milliseconds kLockPoll{5};
constexpr std::chrono::seconds kAssumedLifetime{3600};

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

std::optional<std::string> current_server() {
  auto current = current_context();
  if (!current) return std::nullopt;
  return std::move(current->context.server);
}

VoramctlCredentialProvider::VoramctlCredentialProvider(std::string context_name, std::filesystem::path config_dir,
                                                       std::optional<voramctl_config::OidcConfig> oidc,
                                                       oidc_client::HttpClientHandle http_client,
                                                       std::chrono::milliseconds time_limit, Clock now)
    : context_name_(std::move(context_name)),
      config_dir_(std::move(config_dir)),
      oidc_(std::move(oidc)),
      http_client_(std::move(http_client)),
      time_limit_(time_limit),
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

Result<std::string, std::string> VoramctlCredentialProvider::get_token() {
  if (std::optional<std::string> value = cached_value()) {
    VORAM_LOG_DEBUG(kApiClientTarget, for_context("Using cached voramctl token", context_name_));
    return std::move(*value);
  }

  const std::pair<std::string, std::string> key{config_dir_.native(), context_name_};
  for (;;) {
    std::shared_ptr<Flight> flight;
    bool leading = false;
    {
      Flights& all = flights();
      std::lock_guard lock(all.mutex);
      std::shared_ptr<Flight>& slot = all.by_context[key];
      if (!slot) {
        slot = std::make_shared<Flight>();
        leading = true;
      }
      flight = slot;
    }

    if (leading) {
      // Lands the flight on every way out, so no waiter is left behind.
      struct Landing {
        const std::pair<std::string, std::string>& key;
        Flight& flight;
        std::optional<TokenLookUp> outcome;
        ~Landing() {
          {
            Flights& all = flights();
            std::lock_guard lock(all.mutex);
            all.by_context.erase(key);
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
      TokenLookUp outcome = look_up();
      if (!interrupt::fired()) landing.outcome = outcome;
      return std::move(outcome.value);
    }

    std::unique_lock lock(flight->mutex);
    if (!interrupt::wait(lock, flight->landed_cv, [&] { return flight->landed; }))
      return Err{std::string(interrupt::kInterrupted)};
    if (flight->abandoned) continue;
    TokenLookUp outcome = *flight->outcome;
    lock.unlock();
    if (outcome.remembered && outcome.value) cache_credentials(*outcome.remembered, *outcome.value);
    return std::move(outcome.value);
  }
}

TokenLookUp VoramctlCredentialProvider::look_up() {
  auto remembered = [this](const Credentials& credentials) {
    return TokenLookUp{remember(credentials), credentials};
  };
  // A token request stopped by Ctrl-C ends the look-up: no fallback, no warning.
  const TokenLookUp interrupted{Err{std::string(interrupt::kInterrupted)}, std::nullopt};

  auto loaded = store::load_credentials_from(config_dir_, context_name_);
  if (!loaded) return TokenLookUp{Err{"Failed to load voramctl credentials: " + loaded.error().to_string()}, std::nullopt};
  const std::optional<Credentials> first = std::move(*loaded);
  if (fresh(first)) {
    VORAM_LOG_DEBUG(kApiClientTarget, for_context("Using fresh voramctl credentials from disk", context_name_));
    return remembered(*first);
  }

  if (first && oidc_ && first->refreshToken) {
    VORAM_LOG_DEBUG(kApiClientTarget, for_context("Refreshing expired token via OIDC", context_name_));
    Refresh outcome = refresh(*first);
    switch (outcome.kind) {
      case Refresh::Kind::FoundFresh:
        VORAM_LOG_DEBUG(kApiClientTarget, for_context("Using fresh voramctl credentials from disk", context_name_));
        return remembered(*outcome.credentials);
      case Refresh::Kind::Refreshed:
        if (outcome.save_error) {
          VORAM_LOG_WARN(kApiClientTarget, "Failed to save refreshed credentials to disk: " + *outcome.save_error);
        }
        VORAM_LOG_INFO(kApiClientTarget, "Token refreshed successfully for context '" + context_name_ + "'");
        return remembered(*outcome.credentials);
      case Refresh::Kind::Interrupted:
        return interrupted;
      case Refresh::Kind::Failed:
        break;
    }
    VORAM_LOG_WARN(kApiClientTarget, "Token refresh failed for context '" + context_name_ + "', trying fallbacks");
  }

  // Another process may have refreshed the credentials meanwhile.
  if (auto again = store::load_credentials_from(config_dir_, context_name_)) {
    if (fresh(*again)) return remembered(**again);
  }

  if (oidc_ && oidc_->clientSecret) {
    VORAM_LOG_DEBUG(kApiClientTarget, for_context("Attempting client_credentials grant", context_name_));
    if (auto granted = refresh::client_credentials_token(*oidc_, *oidc_->clientSecret, *http_client_)) {
      if (auto saved = store::save_credentials_to(config_dir_, context_name_, *granted); !saved) {
        VORAM_LOG_WARN(kApiClientTarget, "Failed to save credentials to disk: " + saved.error().to_string());
      }
      VORAM_LOG_INFO(kApiClientTarget, for_context("Acquired token via client_credentials", context_name_));
      return remembered(*granted);
    }
    if (interrupt::fired()) return interrupted;
  }

  if (has_access_token(first)) {
    VORAM_LOG_WARN(kApiClientTarget,
                   "Using expired token for context '" + context_name_ + "' — server may reject it");
    return TokenLookUp{"Bearer " + first->accessToken, std::nullopt};
  }
  return TokenLookUp{Err{"No voramctl credentials available for context '" + context_name_ + "' and no way to acquire them"},
                std::nullopt};
}

VoramctlCredentialProvider::Refresh VoramctlCredentialProvider::refresh(const Credentials& first) {
  using Kind = Refresh::Kind;
  // Another process that shares the store may be refreshing the same tokens, and a refresh token
  // may be good for one use only: refreshes take turns, holding the store's lock until their
  // outcome is saved. A store that cannot be locked is refreshed without it.
  std::optional<store::CredentialsLock> lock = store::CredentialsLock::open(config_dir_);
  const auto waited_since = std::chrono::steady_clock::now();
  while (lock) {
    const store::CredentialsLock::State state = lock->try_lock();
    if (state == store::CredentialsLock::State::Held) break;
    if (state == store::CredentialsLock::State::Unavailable) {
      lock.reset();
      break;
    }
    if (interrupt::requested()) return {Kind::Interrupted, std::nullopt, std::nullopt};
    // In milliseconds: the longest time limit has no count in finer units.
    const auto waited = std::chrono::steady_clock::now() - waited_since;
    if (std::chrono::duration_cast<std::chrono::milliseconds>(waited) >= time_limit_) return {Kind::Failed, std::nullopt, std::nullopt};
    std::this_thread::sleep_for(kLockPoll);
  }

  std::string refresh_token = *first.refreshToken;
  if (lock) {
    // The process that held the lock before may have refreshed the tokens, and used up the
    // refresh token read before the wait.
    if (auto again = store::load_credentials_from(config_dir_, context_name_); again && *again) {
      if (fresh(*again)) return {Kind::FoundFresh, std::move(**again), std::nullopt};
      if ((*again)->refreshToken) refresh_token = *(*again)->refreshToken;
    }
  }
  auto refreshed = refresh::refresh_access_token(*oidc_, refresh_token, *http_client_);
  if (!refreshed)
    return {interrupt::fired() ? Kind::Interrupted : Kind::Failed, std::nullopt, std::nullopt};
  std::optional<std::string> save_error;
  if (auto saved = store::save_credentials_to(config_dir_, context_name_, *refreshed); !saved)
    save_error = saved.error().to_string();
  return {Kind::Refreshed, std::move(*refreshed), std::move(save_error)};
}

}  // namespace voram_engine::voramctl
