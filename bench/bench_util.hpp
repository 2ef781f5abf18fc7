// Small helpers shared by the C++ benchmarks: best-of-N timing.
#pragma once

#include <chrono>

namespace bench {

// Runs `f` `reps` times and returns the fastest run in seconds; `before` runs untimed before each.
template <class F, class G = void (*)()>
double best_of(int reps, F&& f, G&& before = [] {}) {
  double best = 1e100;
  for (int i = 0; i < reps; ++i) {
    before();
    auto t0 = std::chrono::steady_clock::now();
    f();
    auto t1 = std::chrono::steady_clock::now();
    const double s = std::chrono::duration<double>(t1 - t0).count();
    if (s < best) best = s;
  }
  return best;
}

}  // namespace bench
