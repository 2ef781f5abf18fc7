// State per process across fork(), and interruptible waits.
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "oidc_client/interrupt.hpp"
#include "oidc_client/process.hpp"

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

}  // namespace
}  // namespace oidc_client
