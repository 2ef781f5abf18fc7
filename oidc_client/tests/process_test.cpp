// State per process across fork(), interruptible waits, and the process's exit with transfers in
// flight.
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "oidc_client/http_client.hpp"
#include "oidc_client/interrupt.hpp"
#include "oidc_client/process.hpp"
#include "support/local_http_server.hpp"

namespace oidc_client {
namespace {

using namespace std::chrono_literals;

// Runs `child` in a forked process; its exit status, or -1 when it did not end within 10 s.
template <class Child>
int in_child(Child child) {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(child());
  for (int i = 0; i < 1000; ++i) {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::this_thread::sleep_for(10ms);
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  return -1;
}

TEST(PerProcess, AChildGetsFreshStateAndNeverWaitsForItsParentsLock) {
  struct State {
    std::mutex mutex;
    int value = 0;
  };
  process::PerProcess<State> state;
  state->value = 1;
  State* parents = &state.get();
  // Another thread holds the lock while the process forks, and never lets go in the child.
  std::mutex step;
  std::condition_variable cv;
  bool held = false, release = false;
  std::thread holder([&] {
    std::lock_guard hold(state->mutex);
    std::unique_lock lock(step);
    held = true;
    cv.notify_all();
    cv.wait(lock, [&] { return release; });
  });
  {
    std::unique_lock lock(step);
    cv.wait(lock, [&] { return held; });
  }
  const int status = in_child([&] {
    State& mine = state.get();
    if (&mine == parents || mine.value != 0) return 1;
    std::lock_guard lock(mine.mutex);
    return &state.get() == &mine ? 0 : 2;
  });
  {
    std::lock_guard lock(step);
    release = true;
  }
  cv.notify_all();
  holder.join();
  EXPECT_EQ(status, 0);
  // The parent's state is unchanged.
  EXPECT_EQ(&state.get(), parents);
  EXPECT_EQ(state->value, 1);
}

class CountingCheck final : public interrupt::Check {
 public:
  explicit CountingCheck(int stop_at) : stop_at_(stop_at) {}
  bool stop_requested() override { return ++calls >= stop_at_; }
  int calls = 0;

 private:
  int stop_at_;
};

TEST(Interrupt, TheCheckIsPolledAtIntervalsAndFiringSticks) {
  EXPECT_FALSE(interrupt::watched());
  EXPECT_FALSE(interrupt::requested());
  {
    // Asked as often as possible, the check still runs at most once per interval.
    CountingCheck never(1000);
    interrupt::Scope scope(never);
    EXPECT_TRUE(interrupt::watched());
    bool stopped = false;
    const auto start = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - start < 3 * interrupt::kPollInterval) stopped |= interrupt::requested();
    EXPECT_FALSE(stopped);
    EXPECT_LE(never.calls, 3);
  }
  CountingCheck check(2);
  {
    interrupt::Scope scope(check);
    while (!interrupt::requested()) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(check.calls, 2);
    EXPECT_TRUE(interrupt::fired() && scope.fired());
    // Fired for good: no further calls.
    std::this_thread::sleep_for(interrupt::kPollInterval + 5ms);
    EXPECT_TRUE(interrupt::requested());
    EXPECT_EQ(check.calls, 2);
    // Other threads are not affected.
    std::thread([] { EXPECT_FALSE(interrupt::watched() || interrupt::requested()); }).join();
  }
  EXPECT_FALSE(interrupt::watched() || interrupt::fired());
}

// A check that says stop once for each press of Ctrl-C.
class PressCheck final : public interrupt::Check {
 public:
  bool stop_requested() override {
    if (presses == 0) return false;
    --presses;
    return true;
  }
  // Polls until the presses so far have been seen; what `requested` answered last.
  bool seen() {
    bool answer = false;
    while (presses > 0) {
      answer = interrupt::requested();
      std::this_thread::sleep_for(5ms);
    }
    return answer;
  }
  int presses = 0;
};

// While a hold lives, the first interruption is held back (and told once), and takes effect when
// the hold ends; a second one takes effect at once. Without a hold nothing is held back.
TEST(Interrupt, AHoldKeepsTheFirstInterruptionBackUntilItEnds) {
  int told = 0;
  interrupt::Notice notice([&] { ++told; });
  {
    PressCheck check;
    interrupt::Scope scope(check);
    {
      const interrupt::Hold hold;
      check.presses = 1;
      EXPECT_FALSE(check.seen());
      EXPECT_EQ(told, 1);
      std::this_thread::sleep_for(interrupt::kPollInterval + 5ms);
      EXPECT_FALSE(interrupt::requested() || interrupt::fired());
    }
    EXPECT_TRUE(interrupt::fired() && interrupt::requested());
  }
  {
    PressCheck check;
    interrupt::Scope scope(check);
    const interrupt::Hold hold;
    check.presses = 1;
    EXPECT_FALSE(check.seen());
    check.presses = 1;
    EXPECT_TRUE(check.seen());
    EXPECT_TRUE(interrupt::fired());
    EXPECT_EQ(told, 2);
  }
  PressCheck check;
  interrupt::Scope scope(check);
  check.presses = 1;
  EXPECT_TRUE(check.seen());
  EXPECT_EQ(told, 2);
}

TEST(Interrupt, AWaitEndsWhenReadyOrInterrupted) {
  std::mutex mutex;
  std::condition_variable cv;
  bool ready = false;
  std::thread later([&] {
    std::this_thread::sleep_for(120ms);
    {
      std::lock_guard lock(mutex);
      ready = true;
    }
    cv.notify_all();
  });
  CountingCheck never(1000);
  {
    interrupt::Scope scope(never);
    std::unique_lock lock(mutex);
    EXPECT_TRUE(interrupt::wait(lock, cv, [&] { return ready; }));
    EXPECT_TRUE(lock.owns_lock());
  }
  later.join();

  CountingCheck soon(1);
  interrupt::Scope scope(soon);
  std::unique_lock lock(mutex);
  EXPECT_FALSE(interrupt::wait(lock, cv, [] { return false; }));
  EXPECT_TRUE(lock.owns_lock());
}

TEST(Interrupt, AWaitEndsAtItsDeadline) {
  std::mutex mutex;
  std::condition_variable cv;
  std::unique_lock lock(mutex);
  const auto never = [] { return false; };
  // With and without a check installed on the thread.
  EXPECT_EQ(interrupt::wait_until(lock, cv, std::chrono::steady_clock::now() + 20ms, never), interrupt::Waited::TimedOut);
  CountingCheck not_yet(1000);
  interrupt::Scope scope(not_yet);
  EXPECT_EQ(interrupt::wait_until(lock, cv, std::chrono::steady_clock::now() + 120ms, never),
            interrupt::Waited::TimedOut);
  EXPECT_TRUE(lock.owns_lock());
  EXPECT_EQ(interrupt::wait_until(lock, cv, std::chrono::steady_clock::now(), [] { return true; }),
            interrupt::Waited::Ready);
}

// A server whose answers wait until the test lets them go (or the server goes out of scope).
class HeldAnswers {
 public:
  ~HeldAnswers() { release(); }
  void release() { released_ = true; }
  HttpRequest request() const {
    HttpRequest request;
    request.url = server_.base_url() + "/held";
    return request;
  }
  std::size_t requests() const { return server_.request_count(); }
  void wait_for_a_request() const {
    while (server_.request_count() == 0) std::this_thread::sleep_for(5ms);
  }

 private:
  std::atomic<bool> released_{false};
  test_support::LocalHttpServer server_{[this](const test_support::ReceivedRequest&) {
    while (!released_) std::this_thread::sleep_for(5ms);
    return test_support::Reply::json("{}");
  }};
};

// The exit's wait is given far longer than a poll interval: it ends early only when no other
// thread is inside libcurl.
constexpr std::chrono::milliseconds kExitWait{5000};

// Set when a thread ends to the last of its thread-local objects.
std::atomic<bool> ended_fully{false};
struct MarksTheEnd {
  bool made = false;
  ~MarksTheEnd() { ended_fully = true; }
};
thread_local MarksTheEnd marks_the_end;

TEST(ProcessExit, ATransferInFlightIsLeftAndLaterRequestsAreRefused) {
  const int status = in_child([] {
    HeldAnswers held;
    HttpClientHandle client = *make_http_client({});
    std::promise<std::string> outcome;
    std::thread([&] {
      marks_the_end.made = true;  // destroyed after anything the request makes
      auto sent = client->send(held.request());
      outcome.set_value(sent ? "answered" : sent.error());
    }).detach();
    held.wait_for_a_request();
    if (!stop_transfers(kExitWait)) return 1;  // the transfer was waited for, its answer still held
    if (outcome.get_future().get() != kProcessExiting) return 2;
    auto later = client->send(held.request());
    if (later || later.error() != kProcessExiting) return 3;
    if (held.requests() != 1) return 4;
    // A thread that has called libcurl and ends once the process is exiting waits for the end
    // before its per-thread state is freed (OpenSSL's, as it frees its own global state).
    std::this_thread::sleep_for(100ms);
    return ended_fully ? 5 : 0;
  });
  EXPECT_EQ(status, 0);
}

// The check of a transfer: the first time it runs, it runs `child` in a forked process, then lets
// the held answers go.
class ForkOnce final : public interrupt::Check {
 public:
  ForkOnce(int (*child)(), HeldAnswers& held) : child_(child), held_(held) {}
  bool stop_requested() override {
    if (status < -1) {
      status = in_child(child_);
      held_.release();
    }
    return false;
  }
  int status = -2;

 private:
  int (*child_)();
  HeldAnswers& held_;
};

TEST(ProcessExit, AForkedChildWaitsOnlyForItsOwnCallsIntoLibcurl) {
  // Another thread's transfer is in flight as the process forks; the thread that forks is inside
  // a transfer of its own (its check forks), or not. The child has neither the other thread nor
  // its transfer, and its exit must not wait for them.
  int (*child)() = [] { return stop_transfers(kExitWait) ? 0 : 1; };
  for (const bool inside_a_transfer : {false, true}) {
    SCOPED_TRACE(inside_a_transfer ? "forked inside a transfer" : "forked beside a transfer");
    HeldAnswers held;
    HttpClientHandle client = *make_http_client({});
    std::thread other([&] { EXPECT_TRUE(client->send(held.request())); });
    held.wait_for_a_request();
    int status = -2;
    if (inside_a_transfer) {
      // Its request waits behind the other one, answered once the child has ended.
      ForkOnce fork_once(child, held);
      interrupt::Scope scope(fork_once);
      EXPECT_TRUE(client->send(held.request()));
      status = fork_once.status;
    } else {
      status = in_child(child);
      held.release();
    }
    other.join();
    EXPECT_EQ(status, 0);
  }
}

}  // namespace
}  // namespace oidc_client
