// The one process-wide runtime on which engine requests run, and the bridge that runs a request
// from a synchronous call.
//
// A request is an operation that performs its I/O with blocking calls (libcurl's easy interface)
// on the thread that runs it; the runtime is the process-wide context those operations run in.
// It is made on the first request, never at import, and kept until the process ends. A thread
// that runs an operation is inside the runtime's context for that time; an operation started
// from a thread that is already inside a runtime (this one or another) runs on a scoped worker
// thread instead, which the caller joins at once.
#pragma once

#include <cxxabi.h>

#include <exception>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>

#include "voram_client/result.hpp"

namespace voram_engine::runtime {

class Runtime {
 public:
  Runtime() = default;
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // Marks the calling thread as inside this runtime until the guard ends.
  class EnterGuard {
   public:
    explicit EnterGuard(const Runtime& rt) noexcept;
    ~EnterGuard();
    EnterGuard(const EnterGuard&) = delete;
    EnterGuard& operator=(const EnterGuard&) = delete;

   private:
    const Runtime* previous_;
  };

  // Runs `op` to completion on the calling thread, inside this runtime's context. An exception
  // of `op` passes through.
  template <class Op>
  auto block_on(Op&& op) const -> std::invoke_result_t<Op&> {
    EnterGuard enter(*this);
    return op();
  }
};

// The runtime the calling thread is inside, or null.
const Runtime* current() noexcept;

// The shared runtime, made by the first call. A failed creation throws std::runtime_error
// ("failed to create the shared asynchronous runtime: ...") and leaves the slot empty, so the
// next call tries again; concurrent first callers make one runtime between them.
const Runtime& shared_runtime();

// The worker thread of `block_on_shared` ended by an exception; its message is dropped.
struct WorkerPanicked {};

// Runs `op` to completion on the shared runtime and returns its output. The shared runtime is
// obtained first, on every call. From a thread already inside a runtime, `op` runs on a new
// scoped thread, joined at once; an exception there, or the thread being ended before `op`
// finished, becomes `WorkerPanicked`. Otherwise `op` runs on the calling thread, and an
// exception of `op` passes through. Failing to start the worker thread throws
// std::system_error.
template <class Op>
auto block_on_shared(Op op) -> voram_client::Result<std::invoke_result_t<Op&>, WorkerPanicked> {
  using Output = std::invoke_result_t<Op&>;
  const Runtime& rt = shared_runtime();
  if (current() == nullptr) return rt.block_on(op);
  std::optional<Output> output;
  bool panicked = false;
  std::thread worker([&rt, &op, &output, &panicked] {
    try {
      output.emplace(rt.block_on(op));
    } catch (const abi::__forced_unwind&) {
      throw;  // the thread is being ended (pthread_exit): it must unwind to its end
    } catch (...) {
      panicked = true;
    }
  });
  worker.join();
  if (panicked || !output) return voram_client::Err{WorkerPanicked{}};
  return std::move(*output);
}

namespace testing {
// Makes the next creation of the shared runtime fail with `message` (once).
void fail_next_creation(std::string message);
// How many shared runtimes the process has made (0 or 1).
int creations() noexcept;
}  // namespace testing

}  // namespace voram_engine::runtime
