// Giving up the interpreter lock for a stretch of native work.
//
// The lock is taken back in ordinary code, never in a destructor: while the interpreter
// finalises, a thread that asks for the lock is ended there by unwinding (pthread_exit), and that
// unwinding must not pass through a frame that forbids exceptions (a destructor, noexcept), or
// the process is aborted.
#pragma once

#include <Python.h>

#include <cxxabi.h>

#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

namespace voram_py {

// The interpreter lock as `without_gil` gave it up, for a body that needs it back briefly.
class ReleasedGil {
 public:
  ReleasedGil(const ReleasedGil&) = delete;
  ReleasedGil& operator=(const ReleasedGil&) = delete;

  // Runs `fn` with the interpreter lock held, then gives the lock up again (also when `fn`
  // throws).
  template <class F>
  auto with_gil(F&& fn) -> std::invoke_result_t<F&> {
    PyEval_RestoreThread(state_);
    try {
      if constexpr (std::is_void_v<std::invoke_result_t<F&>>) {
        fn();
        state_ = PyEval_SaveThread();
      } else {
        auto result = fn();
        state_ = PyEval_SaveThread();
        return result;
      }
    } catch (...) {
      state_ = PyEval_SaveThread();
      throw;
    }
  }

 private:
  template <class F>
  friend auto without_gil(F&& fn) -> std::invoke_result_t<F&, ReleasedGil&>;
  explicit ReleasedGil(PyThreadState* state) noexcept : state_(state) {}
  PyThreadState* state_;
};

// Runs `fn(released)` without the interpreter lock and takes the lock back afterwards; an
// exception of `fn` passes on once the lock is back. Nothing in `fn` may touch a Python object
// (except inside `released.with_gil`). A thread ended inside `fn` by the interpreter's
// finalisation unwinds on without taking the lock back.
template <class F>
auto without_gil(F&& fn) -> std::invoke_result_t<F&, ReleasedGil&> {
  using Output = std::invoke_result_t<F&, ReleasedGil&>;
  ReleasedGil released(PyEval_SaveThread());
  std::exception_ptr failure;
  std::optional<std::conditional_t<std::is_void_v<Output>, bool, Output>> output;
  try {
    if constexpr (std::is_void_v<Output>) {
      fn(released);
    } else {
      output.emplace(fn(released));
    }
  } catch (const abi::__forced_unwind&) {
    throw;
  } catch (...) {
    failure = std::current_exception();
  }
  PyEval_RestoreThread(released.state_);
  if (failure) std::rethrow_exception(failure);
  if constexpr (!std::is_void_v<Output>) return std::move(*output);
}

// For `PoisonMutex::lock_with`: waits for a lock without holding the interpreter lock, so the
// thread that holds it may run Python code (a log record) meanwhile.
inline void wait_without_gil(auto block) {
  without_gil([&](ReleasedGil&) { block(); });
}

}  // namespace voram_py
