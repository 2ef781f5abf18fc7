// Small helpers shared by the C++ benchmarks: best-of-N timing and a plan-like JSON generator.
#pragma once

#include <chrono>
#include <cstdio>
#include <string>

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

// A node list shaped like the plans this project writes: named nodes with nested expressions,
// conditions, column references, numbers of every kind and texts with escapes.
inline std::string plan_like_json(std::size_t min_bytes) {
  std::string s = "[";
  for (std::size_t i = 0; s.size() < min_bytes; ++i) {
    if (i) s += ",";
    const std::string n = std::to_string(i);
    s += R"({"name":"table_@)" + n + R"(","spec":{"type":"Table","value_nodes":["amount",["orders_)" + n +
         R"(","price"],"region"],"table_operations":[{"Filter":{"And":[{"Greater":[{"Value":{"Node":"amount"}},{"Value":{"Dec":)" +
         std::to_string(i * 0.25) + R"(}}]},{"Equals":[{"Value":{"Node":"region"}},{"Value":{"String":"Nord \"Ost\" \u00e9 )" + n +
         R"("}},false]}]}},{"WithColumns":[["total",{"BinaryExpression":{"operator":"Multiply","left":{"Value":{"Node":"amount"}},"right":{"Round":{"input":{"Value":{"Node":["orders_)" +
         n + R"(","price"]}},"decimals":2,"round_mode":"HalfAwayFromZero"}}}}]]},{"Limit":{"offset":-)" + n +
         R"(,"limit":1000}},{"Sort":[{"by":{"Value":{"Node":"total"}},"descending":true,"nulls_last":false}]}]},"metadata":{"exclude_from_output":false,"source":"user"}})";
  }
  s += "]";
  return s;
}

inline void print_rate(const char* what, double bytes, double ours_s, double peer_s) {
  const double ours = bytes / ours_s / 1e6;
  const double peer = bytes / peer_s / 1e6;
  std::printf("%-28s ours %8.1f MB/s   nlohmann::ordered_json %8.1f MB/s   ratio %.2fx\n", what, ours, peer, ours / peer);
}

}  // namespace bench
