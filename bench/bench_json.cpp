// Parse and write a plan-like JSON text of more than 10 MB with our parser and writer and with
// nlohmann::ordered_json (which keeps member order, as ours does), in the same run.
#include <cstdio>
#include <nlohmann/json.hpp>

#include "bench_util.hpp"
#include "voram_client/json/parser.hpp"
#include "voram_client/json/writer.hpp"

namespace json = voram_client::json;

int main() {
  const std::string text = bench::plan_like_json(12u << 20);
  const double bytes = static_cast<double>(text.size());
  std::printf("input: %.1f MB plan-like node list\n", bytes / 1e6);
  const int reps = 7;

  // Writing first, from documents parsed once into a fresh heap.
  {
    auto parsed = json::parse(text);
    if (!parsed.ok()) return 1;
    const json::Value ours_value = std::move(*parsed);
    const nlohmann::ordered_json peer_value = nlohmann::ordered_json::parse(text);
    // Each side produces the whole text in memory, ready for use: ours in the writer's buffer (what
    // the request body and build_json read), the peer in its std::string.
    auto write = [&](json::Style style) {
      json::Writer w(style);
      w.value(ours_value);
      return w.view().size();
    };
    std::size_t ours_len = 0, peer_len = 0;
    const double ours_write = bench::best_of(reps, [&] { ours_len += write(json::Style::Compact); });
    const double peer_write = bench::best_of(reps, [&] { peer_len += peer_value.dump().size(); });
    bench::print_rate("write compact", bytes, ours_write, peer_write);
    const double ours_indent = bench::best_of(reps, [&] { ours_len += write(json::Style::Indented); });
    const double peer_indent = bench::best_of(reps, [&] { peer_len += peer_value.dump(2).size(); });
    bench::print_rate("write indented", bytes, ours_indent, peer_indent);
    std::printf("(checksum %zu %zu)\n", ours_len, peer_len);
  }

  // Each parse builds a fresh document; the previous one is released before the timed region.
  json::Value ours_value;
  const double ours_parse = bench::best_of(reps, [&] {
    auto r = json::parse(text);
    if (!r.ok()) std::abort();
    ours_value = std::move(*r);
  }, [&] { ours_value = json::Value(); });
  nlohmann::ordered_json peer_value;
  const double peer_parse = bench::best_of(reps, [&] { peer_value = nlohmann::ordered_json::parse(text); },
                                           [&] { peer_value = nlohmann::ordered_json(); });
  bench::print_rate("parse", bytes, ours_parse, peer_parse);
  return 0;
}
