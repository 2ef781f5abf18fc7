#include "voram_engine/runtime.hpp"

#include <atomic>
#include <memory>
#include <stdexcept>

namespace voram_engine::runtime {

namespace {

thread_local const Runtime* current_runtime = nullptr;

// The shared runtime once made; never freed, so it outlives every thread that may still use it.
// No lock guards its creation, so a process made by fork() can never find one held.
std::atomic<const Runtime*> shared_slot{nullptr};
std::atomic<std::string*> next_creation_failure{nullptr};
std::atomic<int> creation_count{0};

}  // namespace

Runtime::EnterGuard::EnterGuard(const Runtime& rt) noexcept : previous_(current_runtime) { current_runtime = &rt; }

Runtime::EnterGuard::~EnterGuard() { current_runtime = previous_; }

const Runtime* current() noexcept { return current_runtime; }

const Runtime& shared_runtime() {
  const Runtime* stored = shared_slot.load(std::memory_order_acquire);
  if (stored != nullptr) return *stored;
  if (std::unique_ptr<std::string> reason{next_creation_failure.exchange(nullptr)}) {
    throw std::runtime_error("failed to create the shared asynchronous runtime: " + *reason);
  }
  // Concurrent first callers: one runtime is stored, and the others use it.
  auto made = std::make_unique<Runtime>();
  if (!shared_slot.compare_exchange_strong(stored, made.get(), std::memory_order_acq_rel)) return *stored;
  creation_count.fetch_add(1);
  return *made.release();
}

namespace testing {

void fail_next_creation(std::string message) {
  delete next_creation_failure.exchange(new std::string(std::move(message)));
}

int creations() noexcept { return creation_count.load(); }

}  // namespace testing

}  // namespace voram_engine::runtime
