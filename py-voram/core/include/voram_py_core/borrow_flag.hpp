// The use guard of one Python object: free, shared by any number of readers, or held by one
// writer. A conflicting use fails at once instead of waiting, from any thread.
#pragma once

#include <atomic>
#include <cstdint>

namespace voram_py_core {

class BorrowFlag {
 public:
  // Takes a shared use; false when the object is in exclusive use.
  bool try_shared() noexcept {
    std::intptr_t current = state_.load(std::memory_order_relaxed);
    do {
      if (current < 0) return false;
    } while (!state_.compare_exchange_weak(current, current + 1, std::memory_order_acquire,
                                           std::memory_order_relaxed));
    return true;
  }
  void release_shared() noexcept { state_.fetch_sub(1, std::memory_order_release); }

  // Takes the exclusive use; false when the object is in any use.
  bool try_exclusive() noexcept {
    std::intptr_t expected = 0;
    return state_.compare_exchange_strong(expected, kExclusive, std::memory_order_acquire,
                                          std::memory_order_relaxed);
  }
  void release_exclusive() noexcept { state_.store(0, std::memory_order_release); }

  bool is_free() const noexcept { return state_.load(std::memory_order_relaxed) == 0; }

 private:
  static constexpr std::intptr_t kExclusive = -1;
  // 0 free, n > 0 shared by n uses, kExclusive in exclusive use.
  std::atomic<std::intptr_t> state_{0};
};

}  // namespace voram_py_core
