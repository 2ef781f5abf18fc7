// State that belongs to one process.
//
// After fork() the child has a copy of its parent's memory but only the thread that forked: a
// lock some other parent thread held stays locked for ever, and a connection, TLS session or
// pending token request is one the parent process goes on using. `PerProcess<T>` gives each
// process its own T: a child gets a fresh one the first time it asks, and never touches, frees or
// waits for the one it inherited (that one is left as it is, a small leak in the child).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

namespace oidc_client::process {

// Changes in a child process after fork() (by an at-fork handler, registered by the first call),
// never otherwise: state made under one value belongs to this process's ancestors when the
// value has changed since.
std::uint64_t fork_generation() noexcept;

template <class T>
class PerProcess {
 public:
  PerProcess() : slot_(new Slot(fork_generation())) {}
  PerProcess(const PerProcess&) = delete;
  PerProcess& operator=(const PerProcess&) = delete;
  ~PerProcess() {
    Slot* slot = slot_.load(std::memory_order_acquire);
    if (slot->generation == fork_generation()) delete slot;
  }

  // This process's T.
  T& get() {
    const std::uint64_t generation = fork_generation();
    Slot* slot = slot_.load(std::memory_order_acquire);
    if (slot->generation == generation) [[likely]]
      return slot->value;
    return renew(slot, generation);
  }
  T* operator->() { return &get(); }

 private:
  struct Slot {
    explicit Slot(std::uint64_t g) : generation(g) {}
    std::uint64_t generation;
    T value{};
  };

  // Threads of a new child may ask at once: one fresh slot wins, and the inherited one is never
  // touched again.
  T& renew(Slot* seen, std::uint64_t generation) {
    auto fresh = std::make_unique<Slot>(generation);
    while (!slot_.compare_exchange_weak(seen, fresh.get(), std::memory_order_acq_rel, std::memory_order_acquire)) {
      if (seen->generation == generation) return seen->value;
    }
    return fresh.release()->value;
  }

  std::atomic<Slot*> slot_;
};

}  // namespace oidc_client::process
