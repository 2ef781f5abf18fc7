#include "voram_engine/runtime.hpp"

#include <atomic>
#include <mutex>
#include <stdexcept>

namespace voram_engine::runtime {

namespace {

thread_local const Runtime* current_runtime = nullptr;

// The shared runtime once made; never freed, so it outlives every thread that may still use it.
std::atomic<const Runtime*> shared_slot{nullptr};
std::mutex creation_mutex;
std::optional<std::string> next_creation_failure;  // guarded by creation_mutex
std::atomic<int> creation_count{0};

}  // namespace

Runtime::EnterGuard::EnterGuard(const Runtime& rt) noexcept : previous_(current_runtime) { current_runtime = &rt; }

Runtime::EnterGuard::~EnterGuard() { current_runtime = previous_; }

const Runtime* current() noexcept { return current_runtime; }

const Runtime& shared_runtime() {
  if (const Runtime* rt = shared_slot.load(std::memory_order_acquire)) return *rt;
  std::lock_guard lock(creation_mutex);
  if (const Runtime* rt = shared_slot.load(std::memory_order_acquire)) return *rt;
  if (next_creation_failure) {
    std::string reason = std::move(*next_creation_failure);
    next_creation_failure.reset();
    throw std::runtime_error("failed to create the shared asynchronous runtime: " + reason);
  }
  const Runtime* rt = new Runtime();
  creation_count.fetch_add(1);
  shared_slot.store(rt, std::memory_order_release);
  return *rt;
}

namespace testing {

void fail_next_creation(std::string message) {
  std::lock_guard lock(creation_mutex);
  next_creation_failure = std::move(message);
}

int creations() noexcept { return creation_count.load(); }

}  // namespace testing

}  // namespace voram_engine::runtime
