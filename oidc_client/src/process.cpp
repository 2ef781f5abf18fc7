#include "oidc_client/process.hpp"

#include <pthread.h>

namespace oidc_client::process {

namespace {

std::atomic<std::uint64_t> generation{0};

// Runs in the child, on its only thread, before fork() returns there.
void on_fork_child() { generation.fetch_add(1, std::memory_order_relaxed); }

}  // namespace

std::uint64_t fork_generation() noexcept {
  // Registered once, before any state that depends on it exists.
  static const bool registered = (pthread_atfork(nullptr, nullptr, &on_fork_child), true);
  (void)registered;
  return generation.load(std::memory_order_relaxed);
}

}  // namespace oidc_client::process
