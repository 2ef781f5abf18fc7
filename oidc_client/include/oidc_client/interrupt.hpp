// Stopping a blocking call early (Ctrl-C on the thread that waits).
//
// A thread that may be interrupted installs a check for the time of its call. The blocking
// waits of this library on that thread (an HTTP transfer, the wait for another caller's token)
// call the check about every `kPollInterval`; once it returns true the wait ends: a transfer is
// aborted and its connection closed, never reused, and the call fails. From then until the
// scope ends the thread counts as interrupted, and every later transfer on it fails at once
// without sending anything. Threads without a scope are never interrupted.
//
// One kind of transfer is not abandoned at the first interruption: a request that spends a
// single-use credential (a refresh token) once it is sent, whose answer is the only copy of the
// credential that replaces it. While such a request runs (`Hold`), the first interruption is held
// back: `Notice` tells the user so, the request runs on to its answer within its time limit, and
// the interruption takes effect when it ends. A second interruption meanwhile takes effect at once.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string_view>

namespace oidc_client::interrupt {

inline constexpr std::chrono::milliseconds kPollInterval{50};
// The failure text of a transfer or wait that was interrupted.
inline constexpr std::string_view kInterrupted = "interrupted";

class Check {
 public:
  // True when the call should stop. Runs on the waiting thread, outside every lock of this
  // library.
  virtual bool stop_requested() = 0;

 protected:
  ~Check() = default;
};

// Installs `check` on the calling thread until the scope ends (scopes nest; the inner one wins).
class Scope {
 public:
  explicit Scope(Check& check) noexcept;
  ~Scope();
  Scope(const Scope&) = delete;
  Scope& operator=(const Scope&) = delete;

  // Whether the check has returned true during this scope (and the interruption took effect).
  bool fired() const noexcept { return fired_; }

 private:
  friend bool requested();
  friend bool fired() noexcept;
  friend class Hold;
  Check& check_;
  Scope* outer_;
  bool fired_ = false;
  int holds_ = 0;      // how many `Hold`s live on this thread
  bool held_ = false;  // an interruption was held back, and takes effect when the last hold ends
  std::chrono::steady_clock::time_point next_poll_;
};

// While it lives, the calling thread's first interruption is held back (see above); when it ends,
// an interruption held back takes effect. Does nothing on a thread without a scope.
class Hold {
 public:
  Hold() noexcept;
  ~Hold();
  Hold(const Hold&) = delete;
  Hold& operator=(const Hold&) = delete;
};

// While it lives, `tell` is called on the calling thread when an interruption is held back there
// (outside every lock of this library), to say why the call goes on. Notices nest; the inner one
// wins.
class Notice {
 public:
  explicit Notice(std::function<void()> tell) noexcept;
  ~Notice();
  Notice(const Notice&) = delete;
  Notice& operator=(const Notice&) = delete;

 private:
  std::function<void()> tell_;
  Notice* outer_;
  friend bool requested();
};

// Whether the calling thread has a check installed.
bool watched() noexcept;

// True once an interruption of the calling thread has taken effect; calls the check when one is
// due (at most once per poll interval). False on threads without a check, and for an interruption
// held back.
bool requested();

// Whether an interruption of the calling thread has taken effect, without calling the check.
bool fired() noexcept;

enum class Waited { Ready, Interrupted, TimedOut };

// Waits on `cv` until `ready()` holds, polling the thread's check meanwhile, but not past
// `deadline`. `lock` is held again however the wait ends; a wait that ends otherwise than Ready
// found `ready()` false.
template <class Ready>
Waited wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                  std::chrono::steady_clock::time_point deadline, Ready ready) {
  using Clock = std::chrono::steady_clock;
  if (!watched() && deadline == Clock::time_point::max()) {
    cv.wait(lock, ready);
    return Waited::Ready;
  }
  while (!ready()) {
    const Clock::time_point now = Clock::now();
    if (now >= deadline) return Waited::TimedOut;
    const Clock::time_point until = watched() && deadline - now > kPollInterval ? now + kPollInterval : deadline;
    if (cv.wait_until(lock, until, ready)) return Waited::Ready;
    if (!watched()) continue;
    lock.unlock();
    const bool stop = requested();
    lock.lock();
    if (stop) return ready() ? Waited::Ready : Waited::Interrupted;
  }
  return Waited::Ready;
}

// The same without a deadline: false when the wait was interrupted first.
template <class Ready>
bool wait(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, Ready ready) {
  return wait_until(lock, cv, std::chrono::steady_clock::time_point::max(), ready) == Waited::Ready;
}

}  // namespace oidc_client::interrupt
