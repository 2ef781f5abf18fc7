#include "libcurl_calls.hpp"

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <thread>

#include "oidc_client/http_client.hpp"

namespace oidc_client::libcurl_calls {

namespace {

// None of this state is ever destroyed: threads use it after the exit handlers have run.
std::atomic<bool> stopping{false};
// Calls inside libcurl (and threads ending, see ThreadEnd), of all threads and of this one (a
// signal handler run during a transfer's wait may send a request of its own).
std::atomic<int> calls_in_libcurl{0};
thread_local int calls_of_this_thread = 0;
pthread_key_t thread_end_key;

// The longest the exit waits for other threads: a transfer notices the exit at its next poll, but
// a thread may be held up inside libcurl (a slow TLS step, a descheduled thread), and the process
// must still end.
constexpr std::chrono::milliseconds kLongestExitWait{1000};

void leave() noexcept {
  --calls_of_this_thread;
  calls_in_libcurl.fetch_sub(1);
}

// The count is raised before `stopping` is read, and the exit sets `stopping` before it reads the
// count (both sequentially consistent): either the call sees the exit and keeps out (false,
// nothing counted), or the exit sees the call and waits for it.
bool enter() noexcept {
  calls_in_libcurl.fetch_add(1);
  ++calls_of_this_thread;
  if (!stopping.load()) return true;
  leave();
  return false;
}

// The thread-specific data destructors run in rounds, as long as one sets a value again: a thread
// that ends counts as a call until their last round, when OpenSSL's destructors have run.
void on_thread_data_end(void* value) {
  const auto round = reinterpret_cast<std::uintptr_t>(value);
  if (round < PTHREAD_DESTRUCTOR_ITERATIONS &&
      pthread_setspecific(thread_end_key, reinterpret_cast<void*>(round + 1)) == 0)
    return;
  leave();
}

// A thread that has called into libcurl has OpenSSL per-thread state, which OpenSSL's
// thread-specific data destructors free as the thread ends, under OpenSSL's global locks. A
// thread's C++ thread-local objects are destroyed before those destructors run, so this one
// counts the thread's end as a call. A thread that ends once the process is exiting (the
// interpreter ends daemon threads as they ask for its lock back, most of them just after the
// exit stopped their transfers) never frees that state: it waits here for the process to end.
struct ThreadEnd {
  bool made = false;  // set by each call, which makes the thread's object the first time
  ~ThreadEnd() {
    if (!enter()) {
      for (;;) ::pause();
    }
    if (pthread_setspecific(thread_end_key, reinterpret_cast<void*>(std::uintptr_t{1})) != 0) leave();
  }
};
thread_local ThreadEnd thread_end;

// A child made by fork() has only the thread that forked, which may itself be inside libcurl (a
// signal handler that forks runs during a transfer's wait): no other call is in the child's.
void on_fork_child() { calls_in_libcurl.store(calls_of_this_thread); }

void stop_transfers_at_exit() { (void)stop_transfers(kLongestExitWait); }

}  // namespace

CURLcode set_up() noexcept {
  static const CURLcode outcome = [] {
    const CURLcode code = curl_global_init(CURL_GLOBAL_DEFAULT);
    if (code != CURLE_OK) return code;
    if (pthread_key_create(&thread_end_key, &on_thread_data_end) != 0 ||
        pthread_atfork(nullptr, nullptr, &on_fork_child) != 0 || std::atexit(&stop_transfers_at_exit) != 0)
      return CURLE_FAILED_INIT;
    return CURLE_OK;
  }();
  return outcome;
}

bool exiting() noexcept { return stopping.load(); }

Call::Call() noexcept {
  thread_end.made = true;
  admitted_ = enter();
}

Call::~Call() {
  if (admitted_) leave();
}

}  // namespace oidc_client::libcurl_calls

namespace oidc_client {

bool stop_transfers(std::chrono::milliseconds longest_wait) noexcept {
  using libcurl_calls::calls_in_libcurl;
  libcurl_calls::stopping.store(true);
  // Calls of this very thread cannot end meanwhile.
  const int own = libcurl_calls::calls_of_this_thread;
  const auto deadline = std::chrono::steady_clock::now() + longest_wait;
  while (calls_in_libcurl.load() > own) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace oidc_client
