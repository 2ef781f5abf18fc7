// A mutual-exclusion lock that stays failed once an exception has left a section it guarded, so
// that no later user sees state that was left half-changed.
#pragma once

#include <atomic>
#include <exception>
#include <mutex>
#include <string_view>

namespace voram_engine {

// The lock's own description of the failed state.
inline constexpr std::string_view kPoisonedLock = "poisoned lock: another task failed inside";

class PoisonMutex {
 public:
  // Holds the lock; when it ends while an exception propagates, the lock becomes poisoned.
  class Guard {
   public:
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard() {
      if (std::uncaught_exceptions() > exceptions_) owner_->poisoned_.store(true);
      owner_->mutex_.unlock();
    }

   private:
    friend class PoisonMutex;
    explicit Guard(PoisonMutex& owner) noexcept : owner_(&owner), exceptions_(std::uncaught_exceptions()) {}
    PoisonMutex* owner_;
    int exceptions_;
  };

  // Takes the lock, waiting for it. Check `poisoned` before using what it guards.
  Guard lock() {
    mutex_.lock();
    return Guard(*this);
  }
  // Takes the lock; when it is not free at once, `wait(block)` is called to wait for it, where
  // `block()` blocks until the lock is free (so a caller can give up other locks meanwhile), and
  // the lock is tried again. The lock is never held while `wait` takes back what it gave up:
  // taking back the interpreter lock may end the thread, which must not leave this lock held.
  template <class Wait>
  Guard lock_with(Wait&& wait) {
    while (!mutex_.try_lock()) wait([this] { std::lock_guard free(mutex_); });
    return Guard(*this);
  }
  bool poisoned() const noexcept { return poisoned_.load(); }

 private:
  std::mutex mutex_;
  std::atomic<bool> poisoned_{false};
};

}  // namespace voram_engine
