// Deep recursion without stack overflow.
//
// Plan values are trees that users can nest to any depth (a chain of 100,000 additions built in a
// loop, say). Every recursive algorithm over them (copy, destruction, writing, reading, debug text,
// traversal) calls `maybe_grow` at each level: when the current stack is nearly used up, the rest
// of the recursion continues on a freshly allocated stack segment of the same thread, and returns
// to the original stack when it finishes. Nothing else changes: the same thread, the same
// thread-local state, exceptions carried back to the caller.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

namespace voram_client::stack {

// Bytes of stack that must remain before a new segment is started.
inline constexpr std::size_t kRedZone = 256 * 1024;
// Size of each new segment.
inline constexpr std::size_t kSegmentSize = 8 * 1024 * 1024;

namespace detail {
// The lowest address the calling thread's current stack may reach before a new segment is due
// (0 until learnt; the stack's own bounds, or those of the segment in use).
// Initial-exec: read on every level of every recursion, so it must not cost a TLS lookup call
// inside the shared extension module (eight bytes of static TLS).
inline thread_local std::uintptr_t stack_limit __attribute__((tls_model("initial-exec"))) = 0;
std::uintptr_t learn_stack_limit() noexcept;
}  // namespace detail

// True when fewer than kRedZone bytes of the current stack remain.
inline bool nearly_exhausted() noexcept {
  std::uintptr_t limit = detail::stack_limit;
  if (limit == 0) limit = detail::learn_stack_limit();
  const auto sp = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
  return sp < limit;
}

// Runs fn(arg) on a new stack segment of the calling thread.
void run_on_new_segment(void (*fn)(void*), void* arg);

namespace detail {
// Holds the result of a call made on another stack segment.
template <class R>
struct Slot {
  std::optional<R> value;
  template <class F>
  void run(F&& f) { value.emplace(std::forward<F>(f)()); }
  R take() { return std::move(*value); }
};
template <class R>
struct Slot<R&> {
  R* value = nullptr;
  template <class F>
  void run(F&& f) { value = &std::forward<F>(f)(); }
  R& take() { return *value; }
};
template <>
struct Slot<void> {
  template <class F>
  void run(F&& f) { std::forward<F>(f)(); }
  void take() {}
};
}  // namespace detail

template <class F>
decltype(auto) maybe_grow(F&& f) {
  using R = std::invoke_result_t<F&&>;
  if (!nearly_exhausted()) return static_cast<R>(std::forward<F>(f)());
  struct Call {
    F* f;
    std::exception_ptr error;
    detail::Slot<R> slot;
  } call{&f, nullptr, {}};
  run_on_new_segment(
      [](void* p) {
        auto* c = static_cast<Call*>(p);
        try {
          c->slot.run(std::forward<F>(*c->f));
        } catch (...) {
          c->error = std::current_exception();
        }
      },
      &call);
  if (call.error) std::rethrow_exception(call.error);
  return static_cast<R>(call.slot.take());
}

}  // namespace voram_client::stack
