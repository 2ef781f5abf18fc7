/*
 * Runs a callback on a freshly mapped stack segment through the ucontext calls, with an
 * inaccessible guard region below the segment, and returns once the callback does. Because
 * makecontext here passes no arguments, the callback and its argument travel to trampoline_entry
 * through the thread-local pending pointer, which must be set before the switch. While the segment
 * runs, detail::stack_limit holds the segment's base plus kRedZone; it is restored afterwards, and
 * learn_stack_limit fills it in for the thread's own stack from its pthread attributes. Under
 * AddressSanitizer, each switch is bracketed by the sanitizer's fiber start and finish calls.
 */
#include "voram_client/stack.hpp"

#include <pthread.h>
#include <sys/mman.h>
#include <ucontext.h>

#include <cstdint>
#include <cstdlib>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
#define VORAM_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VORAM_ASAN 1
#endif
#endif

#ifdef VORAM_ASAN
#include <sanitizer/common_interface_defs.h>
#endif

namespace voram_client::stack {
namespace {

struct Trampoline {
  void (*fn)(void*);
  void* arg;
  ucontext_t caller;
#ifdef VORAM_ASAN
  const void* caller_bottom = nullptr;
  std::size_t caller_size = 0;
#endif
};
// Set just before each switch, so trampoline_entry finds its Trampoline; run_on_new_segment saves
// and restores the previous value, so nested calls on one thread each see their own record.
thread_local Trampoline* pending = nullptr;

void trampoline_entry() {
  Trampoline* t = pending;
#ifdef VORAM_ASAN
  // Records the caller's stack bounds into the Trampoline so the switch back can name them.
  __sanitizer_finish_switch_fiber(nullptr, &t->caller_bottom, &t->caller_size);
#endif
  t->fn(t->arg);
#ifdef VORAM_ASAN
  __sanitizer_start_switch_fiber(nullptr, t->caller_bottom, t->caller_size);
#endif
  // Returning resumes `caller` through uc_link.
}

}  // namespace

namespace detail {

std::uintptr_t learn_stack_limit() noexcept {
  // Unknown bounds: 1, below every address, so that no segment is ever started.
  std::uintptr_t limit = 1;
  pthread_attr_t attr;
  // If pthread_getattr_np or pthread_attr_getstack fails, limit keeps its value of 1.
  if (pthread_getattr_np(pthread_self(), &attr) == 0) {
    void* addr = nullptr;
    std::size_t size = 0;
    if (pthread_attr_getstack(&attr, &addr, &size) == 0) {
      // Leave room for the guard area below the reported stack.
      limit = reinterpret_cast<std::uintptr_t>(addr) + 64 * 1024 + kRedZone;
    }
    pthread_attr_destroy(&attr);
  }
  // The value is stored in detail::stack_limit and returned to the caller.
  stack_limit = limit;
  return limit;
}

}  // namespace detail

void run_on_new_segment(void (*fn)(void*), void* arg) {
  const std::size_t guard = 64 * 1024;
  // MAP_NORESERVE leaves the pages unreserved until touched; a failed mapping surfaces as
  // std::bad_alloc before any state is changed.
  void* mem = mmap(nullptr, kSegmentSize + guard, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (mem == MAP_FAILED) throw std::bad_alloc();
  // The lowest 64 KiB become inaccessible, so a stack growing down past the segment faults instead
  // of writing into other memory.
  mprotect(mem, guard, PROT_NONE);
  char* base = static_cast<char*>(mem) + guard;

  Trampoline t{fn, arg, {}};
  ucontext_t callee;
  getcontext(&callee);
  callee.uc_stack.ss_sp = base;
  callee.uc_stack.ss_size = kSegmentSize;
  // When trampoline_entry returns, execution resumes in t.caller, which is just after the
  // swapcontext below.
  callee.uc_link = &t.caller;
  makecontext(&callee, trampoline_entry, 0);

  const std::uintptr_t saved_limit = detail::stack_limit;
  Trampoline* saved_pending = pending;
  pending = &t;
  // The limit now describes the new segment, kRedZone above its lowest usable byte.
  detail::stack_limit = reinterpret_cast<std::uintptr_t>(base) + kRedZone;
#ifdef VORAM_ASAN
  void* fake_stack = nullptr;
  __sanitizer_start_switch_fiber(&fake_stack, base, kSegmentSize);
#endif
  // Saves the current context into t.caller and runs fn on the segment; control comes back here
  // only once fn has returned.
  swapcontext(&t.caller, &callee);
#ifdef VORAM_ASAN
  __sanitizer_finish_switch_fiber(fake_stack, nullptr, nullptr);
#endif
  // The limit and pending are restored before the mapping is released.
  detail::stack_limit = saved_limit;
  pending = saved_pending;
  munmap(mem, kSegmentSize + guard);
}

}  // namespace voram_client::stack
