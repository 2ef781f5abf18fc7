// Breakdown expansion: a breakdown over four grouping keys (five level tables with the totals) with
// level operations (a sort of every level, a filter and a limit of selected levels), expanded into
// its level tables and assembled into the parent-child table, beside building that pipeline into
// its node list and writing the node list as compact JSON, the steps every expanded breakdown
// takes before it is sent.
#include <cstdio>
#include <string>
#include <vector>

#include "bench_util.hpp"
#include "voram_client/dsl/builder.hpp"
#include "voram_client/dsl/expr.hpp"
#include "voram_client/node_group_builders/breakdown_api.hpp"
#include "voram_client/node_serialization.hpp"

namespace vc = voram_client;
namespace dsl = voram_client::dsl;
using dsl::table_ops::TableBuilder;

namespace {

constexpr int kRuns = 2000;

const char* const kKeys[] = {"region", "country", "city", "store"};

TableBuilder input() {
  std::vector<vc::ValueNodeRef> columns;
  for (const char* c : {"region", "country", "city", "store", "amount", "price", "qty"}) columns.emplace_back(c);
  return dsl::Builder{}.with_source_columns(std::move(columns)).to_table_named(vc::NodeName("sales"));
}

std::vector<vc::LevelOperationPair> level_operations() {
  std::vector<vc::LevelOperationPair> ops;
  ops.emplace_back(std::nullopt,
                   vc::level_op::Sort{{vc::table::SortBy{dsl::expr::col("amount"), true, true}}});
  ops.emplace_back(vc::LevelRange{1, 3}, vc::level_op::Filter{vc::cond::Greater{
                                             dsl::expr::col("amount"), vc::Expression(vc::expr::Value{vc::literal::Int{100}})}});
  ops.emplace_back(vc::LevelRange{2, 5}, vc::level_op::Limit{std::nullopt, 10});
  return ops;
}

vc::breakdown::api::BreakdownBuilder breakdown(TableBuilder pipeline) {
  std::vector<vc::ColumnName> keys;
  for (const char* k : kKeys) keys.emplace_back(k);
  std::vector<vc::Aggregation> aggregations{vc::aggregation::Sum{vc::ValueNodeRef("amount")},
                                            vc::aggregation::WeightedAvg{vc::ValueNodeRef("price"), vc::ValueNodeRef("qty")},
                                            vc::aggregation::Median{vc::ValueNodeRef("qty")}};
  return vc::BreakdownBuilderOps::breakdown(std::move(pipeline), "SALES", std::move(keys), std::move(aggregations),
                                            vc::cond::True{}, level_operations(), std::nullopt);
}

}  // namespace

int main() {
  const TableBuilder source = input();

  // Every expansion consumes its input: each run gets a fresh copy, made outside the timing.
  double expand_s = 0;
  TableBuilder copy;
  TableBuilder expanded;
  for (int i = 0; i < kRuns; ++i) {
    expand_s += bench::best_of(1, [&] { expanded = breakdown(std::move(copy)).to_table_ops(); }, [&] { copy = source.clone(); });
  }

  double build_s = 0;
  std::vector<vc::Node> nodes;
  TableBuilder to_build;
  for (int i = 0; i < kRuns; ++i) {
    build_s += bench::best_of(1, [&] { nodes = std::move(to_build).build(); }, [&] { to_build = expanded.clone(); });
  }

  std::string text;
  const double write_s = bench::best_of(1, [&] {
    for (int i = 0; i < kRuns; ++i) text = *vc::write_node_list(nodes, vc::json::Style::Compact);
  });

  const double expand_rate = kRuns / expand_s;
  const double build_rate = kRuns / build_s;
  const double write_rate = kRuns / write_s;
  std::printf("breakdown over 4 keys with level operations: %zu nodes, %.1f kB of compact JSON\n", nodes.size(),
              static_cast<double>(text.size()) / 1e3);
  std::printf("%-30s %10.0f /s   compact JSON of its nodes %10.0f /s   ratio %.3fx\n", "expand (levels + assembly)", expand_rate,
              write_rate, expand_rate / write_rate);
  std::printf("%-30s %10.0f /s   compact JSON of its nodes %10.0f /s   ratio %.3fx\n", "build of the expanded pipeline", build_rate,
              write_rate, build_rate / write_rate);
  return 0;
}
