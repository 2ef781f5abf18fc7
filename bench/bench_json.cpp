// The JSON core on the plan texts this project writes: the node list of generated pipelines,
// written by the node-list writer in the compact style (what every request carries) and in the
// indented style (what build_json hands to users). Parsing and writing are measured beside
// nlohmann::ordered_json (which keeps member order, as ours does), parsing also beside simdjson's
// DOM parser.
//
// Every figure is the median of alternating rounds (the order of the sides swaps each round) with
// the spread of the per-round ratio, never the best run. "released outside" keeps each result
// alive until after the timed region; "released inside" times releasing it too.
#include <simdjson.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "bench_pipelines.hpp"
#include "voram_client/dsl/builder.hpp"
#include "voram_client/dsl/expr.hpp"
#include "voram_client/dsl/fork.hpp"
#include "voram_client/dsl/table_ops.hpp"
#include "voram_client/json/parser.hpp"
#include "voram_client/json/writer.hpp"
#include "voram_client/node_serialization.hpp"

namespace vc = voram_client;
namespace json = voram_client::json;
namespace dsl = voram_client::dsl;
using dsl::table_ops::TableBuilder;

namespace {

// ---------------------------------------------------------------- the plan texts

vc::Expression lit(std::int64_t v) { return vc::expr::Value{vc::literal::Int{v}}; }
vc::Expression dec(double v) { return vc::expr::Value{vc::literal::Dec{v}}; }
vc::Expression str(std::string v) { return vc::expr::Value{vc::literal::String{std::move(v)}}; }

using bench::sources;

// One pipeline of `steps` operations of every common kind: computed columns, filters with
// nested conditions, renames, drops, projections, sorts, limits, groupings, a join and a fork.
// Texts hold escapes and non-ASCII letters, numbers come in every kind.
TableBuilder pipeline(int seed, int steps) {
  TableBuilder tb = sources("sales", {"amount", "price", "qty", "region", "country"});
  for (int i = 0; i < steps; ++i) {
    const std::string n = std::to_string(seed * 1000 + i);
    if (i == steps / 3) {
      std::vector<std::pair<vc::Expression, vc::Expression>> on;
      on.emplace_back(dsl::expr::col("region"), dsl::expr::col("region"));
      tb.join_in_place(sources("regions", {"region", "manager"}), vc::JoinMode::Left, std::move(on), std::nullopt);
      continue;
    }
    if (i == 2 * steps / 3) {
      auto branch = std::move(tb).fork().add_branch();
      branch.table.filter_in_place(vc::cond::Greater{dsl::expr::col("amount"), lit(0)});
      branch = std::move(branch).finish_branch().add_branch();
      branch.table.filter_in_place(vc::cond::LessOrEqual{dsl::expr::col("amount"), lit(0)});
      tb = std::move(branch).finish_branch().union_into();
      continue;
    }
    switch (i % 8) {
      case 0:
        tb.with_columns_in_place({{"c" + n, vc::Expression(vc::expr::BinaryExpression{
                                                vc::BinaryOperator::Multiply, dsl::expr::col("amount"),
                                                vc::Expression(vc::expr::Round{dsl::expr::col("price"), 2})})}});
        break;
      case 1:
        tb.filter_in_place(vc::cond::And{{vc::cond::Greater{dsl::expr::col("price"), dec(i * 0.25 + 0.1)},
                                          vc::cond::Equals{dsl::expr::col("region"), str("Nord \"Öst\" " + n)},
                                          vc::cond::LessOrEqual{dsl::expr::col("qty"), lit(-i)}}});
        break;
      case 2: tb.rename_in_place({{"c" + std::to_string(seed * 1000 + i - 2), "r" + n}}); break;
      case 3: tb.drop_in_place("r" + std::to_string(seed * 1000 + i - 1)); break;
      case 4: tb.select_in_place({"amount", "price", "qty", "region", "country"}); break;
      case 5:
        tb.table.table_operations.push_back(vc::table_op::Sort{
            {vc::table::SortBy{dsl::expr::col("amount"), true, false}, vc::table::SortBy{dsl::expr::col("region")}}});
        tb.table.table_operations.push_back(vc::table_op::Limit{-static_cast<std::int64_t>(i), 1000});
        break;
      case 6:
        if (i % 24 == 6) {
          tb.group_by_in_place(vc::GroupBy{{vc::ValueNodeRef("region"), vc::ValueNodeRef("country")},
                                           {vc::aggregation::Sum{vc::ValueNodeRef("amount")},
                                            vc::aggregation::Sum{vc::ValueNodeRef("qty")},
                                            vc::aggregation::WeightedAvg{vc::ValueNodeRef("price"), vc::ValueNodeRef("qty")}},
                                           vc::cond::True{}});
        } else {
          tb = std::move(tb).with_column("w" + n, dec(1.5e-7 * i));
        }
        break;
      default: tb.with_columns_in_place({{"label", str("tab\there / é " + n)}}); break;
    }
  }
  return tb;
}

// The node lists of generated pipelines, one after another, until the compact text holds at
// least `min_bytes`.
std::vector<vc::Node> generated_plan(std::size_t min_bytes) {
  std::vector<vc::Node> plan;
  std::size_t bytes = 0;
  for (int seed = 0; bytes < min_bytes; ++seed) {
    std::vector<vc::Node> nodes = pipeline(seed, 200).build();
    bytes += vc::write_node_list(nodes, json::Style::Compact)->size();
    for (vc::Node& node : nodes) plan.push_back(std::move(node));
  }
  return plan;
}

// ---------------------------------------------------------------- paired rounds

constexpr int kRounds = 9;
// Goals: parse and write at least twice as fast as nlohmann, parse within three times simdjson.
constexpr double kLeadOverNlohmann = 2.0;
constexpr double kWithinSimdjson = 1.0 / 3.0;

double seconds(const std::function<void()>& f) {
  const auto t0 = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t m = v.size() / 2;
  return v.size() % 2 ? v[m] : (v[m - 1] + v[m]) / 2;
}

// One side of a comparison: `setup` runs untimed before each timed `run`, `teardown` untimed after.
struct Side {
  std::function<void()> setup;
  std::function<void()> run;
  std::function<void()> teardown;
};

double timed(const Side& s) {
  s.setup();
  const double t = seconds(s.run);
  s.teardown();
  return t;
}

// Ours beside one or more peers: every round runs each side once, the order turning each round.
// Prints MB/s medians and, per peer, the median ratio (peer time / our time: above 1 means ours is
// faster) with its lowest and highest round.
struct Peer {
  const char* name;
  Side side;
  double goal;  // the ratio to reach
};

void compare(const char* what, double bytes, const Side& ours, const std::vector<Peer>& peers) {
  const std::size_t n = peers.size() + 1;
  std::vector<std::vector<double>> times(n);
  for (int round = 0; round < kRounds; ++round) {
    for (std::size_t k = 0; k < n; ++k) {
      const std::size_t side = (k + static_cast<std::size_t>(round)) % n;
      times[side].push_back(timed(side == 0 ? ours : peers[side - 1].side));
    }
  }
  const double ours_s = median(times[0]);
  std::printf("%-44s ours %7.1f MB/s\n", what, bytes / ours_s / 1e6);
  for (std::size_t p = 1; p < n; ++p) {
    std::vector<double> ratios;
    for (int r = 0; r < kRounds; ++r) ratios.push_back(times[p][r] / times[0][r]);
    const double ratio = median(ratios);
    std::printf("  %-42s peer %7.1f MB/s   ratio %.2fx (rounds %.2f-%.2f)   goal %.2fx %s\n", peers[p - 1].name,
                bytes / median(times[p]) / 1e6, ratio, *std::min_element(ratios.begin(), ratios.end()),
                *std::max_element(ratios.begin(), ratios.end()), peers[p - 1].goal,
                ratio >= peers[p - 1].goal ? "met" : "MISSED");
  }
}

void nothing() {}

}  // namespace

int main() {
  const std::vector<vc::Node> plan = generated_plan(12'000'000);
  std::printf("%zu nodes; %d alternating rounds per figure, medians, ratio = peer time / our time\n", plan.size(),
              kRounds);

  for (json::Style style : {json::Style::Compact, json::Style::Indented}) {
    const bool compact = style == json::Style::Compact;
    const std::string text = *vc::write_node_list(plan, style);
    const double bytes = static_cast<double>(text.size());
    const char* name = compact ? "compact" : "indented";
    std::printf("\n== %s plan text: %.1f MB\n", name, bytes / 1e6);
    const simdjson::padded_string padded(text);

    // Parsing: each side builds a fresh document from the text.
    for (bool release_inside : {false, true}) {
      json::Value ours_doc;
      nlohmann::ordered_json peer_doc;
      std::unique_ptr<simdjson::dom::parser> simd;
      simdjson::dom::element simd_doc;
      std::size_t checksum = 0;
      Side ours{nothing, [&] {
                  auto r = json::parse(text);
                  if (!r.ok()) std::abort();
                  if (release_inside) {
                    checksum += r->as_array().size();
                  } else {
                    ours_doc = std::move(*r);
                  }
                },
                [&] { ours_doc = json::Value(); }};
      Side peer{nothing, [&] {
                  if (release_inside) {
                    checksum += nlohmann::ordered_json::parse(text).size();
                  } else {
                    peer_doc = nlohmann::ordered_json::parse(text);
                  }
                },
                [&] { peer_doc = nlohmann::ordered_json(); }};
      // simdjson keeps its document in the parser: a fresh parser per round, as a fresh document.
      Side simd_side{nothing, [&] {
                       simd = std::make_unique<simdjson::dom::parser>();
                       if (simd->parse(padded).get(simd_doc)) std::abort();
                       if (release_inside) simd.reset();
                     },
                     [&] { simd.reset(); }};
      const std::string what = std::string("parse ") + name + (release_inside ? ", released inside" : ", released outside");
      compare(what.c_str(), bytes, ours,
              {{"nlohmann::ordered_json", peer, kLeadOverNlohmann}, {"simdjson DOM", simd_side, kWithinSimdjson}});
      if (checksum == 1) std::puts("");
    }

    // Writing: each side writes the text in this style from a document parsed once.
    const json::Value ours_doc = json::parse(text).value();
    const nlohmann::ordered_json peer_doc = nlohmann::ordered_json::parse(text);
    {
      json::Writer w(style);
      w.value(ours_doc);
      if (w.view() != text) std::abort();
    }
    for (bool release_inside : {false, true}) {
      // Our text is the writer's buffer, which the request body and build_json read.
      std::unique_ptr<json::Writer> ours_text;
      std::string peer_text;
      std::size_t checksum = 0;
      Side ours{nothing, [&] {
                  auto w = std::make_unique<json::Writer>(style);
                  w->value(ours_doc);
                  if (release_inside) {
                    checksum += w->view().size();
                  } else {
                    ours_text = std::move(w);
                  }
                },
                [&] { ours_text.reset(); }};
      Side peer{nothing, [&] {
                  std::string s = compact ? peer_doc.dump() : peer_doc.dump(2);
                  if (release_inside) {
                    checksum += s.size();
                  } else {
                    peer_text = std::move(s);
                  }
                },
                [&] { peer_text = std::string(); }};
      const std::string what = std::string("write ") + name + (release_inside ? ", released inside" : ", released outside");
      compare(what.c_str(), bytes, ours, {{"nlohmann::ordered_json", peer, kLeadOverNlohmann}});
      if (checksum == 1) std::puts("");
    }
  }
  return 0;
}
