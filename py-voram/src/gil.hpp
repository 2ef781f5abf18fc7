// Giving up the interpreter lock for a stretch of native work.
#pragma once

#include <Python.h>

namespace voram_py {

// Releases the interpreter lock for the guard's life and takes it back on every way out,
// exceptions included. Nothing in between may touch a Python object.
class ReleasedGil {
 public:
  ReleasedGil() noexcept : state_(PyEval_SaveThread()) {}
  ~ReleasedGil() { PyEval_RestoreThread(state_); }
  ReleasedGil(const ReleasedGil&) = delete;
  ReleasedGil& operator=(const ReleasedGil&) = delete;

 private:
  PyThreadState* state_;
};

// For `PoisonMutex::lock_with`: waits for a lock without holding the interpreter lock, so the
// thread that holds it may run Python code (a log record) meanwhile.
inline void wait_without_gil(auto block) {
  ReleasedGil released;
  block();
}

}  // namespace voram_py
