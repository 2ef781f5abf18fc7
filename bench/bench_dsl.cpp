// The pipeline builder: a 200-step pipeline (column operations, group-bys, a join and a fork with
// two branches) assembled and built 1,000 times. The cost of each operation and of `build` is put
// beside the cost of writing the built node list as compact JSON, the step every plan takes
// before it is sent, so that the Python layer's overhead can later be set against both.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_pipelines.hpp"
#include "bench_util.hpp"
#include "voram_client/dsl/builder.hpp"
#include "voram_client/dsl/expr.hpp"
#include "voram_client/dsl/fork.hpp"
#include "voram_client/dsl/table_ops.hpp"
#include "voram_client/node_serialization.hpp"

namespace vc = voram_client;
namespace dsl = voram_client::dsl;
using dsl::table_ops::TableBuilder;

namespace {

// The step count is the number of operations, not loop turns: the group-by branch counts two,
// since it adds the group-by and the with_columns after it.
constexpr int kSteps = 200;
constexpr int kBuilds = 1000;

// Joins two or three pieces into one name; the third defaults to empty, so text("c", "7") gives
// "c7".
std::string text(std::string_view a, std::string_view b, std::string_view c = {}) {
  std::string out(a);
  out.append(b).append(c);
  return out;
}

// Wraps an integer as a literal value expression for filters, products and constant columns.
vc::Expression lit(std::int64_t v) { return vc::expr::Value{vc::literal::Int{v}}; }

using bench::sources;

// One pipeline of exactly kSteps operations; the join comes at a third, the fork at two thirds.
TableBuilder pipeline() {
  TableBuilder tb = sources("sales", {"amount", "price", "qty", "region", "country"});
  int steps = 0;
  // `i` picks the operation and names the columns, while `steps` counts the operations added; for
  // example, at i = 5 the group-by moves steps from 5 to 7, so `i` falls behind `steps` from then
  // on.
  for (int i = 0; steps < kSteps; ++i) {
    const std::string n = std::to_string(i);
    // The join and fork are keyed on the step count, so each replaces whichever operation `i`
    // would have chosen on that turn.
    if (steps == kSteps / 3) {
      std::vector<std::pair<vc::Expression, vc::Expression>> on;
      on.emplace_back(dsl::expr::col("region"), dsl::expr::col("region_key"));
      tb.join_in_place(sources("regions", {"region_key", "manager"}), vc::JoinMode::Left, std::move(on), std::nullopt);
    } else if (steps == 2 * kSteps / 3) {
      auto branch = std::move(tb).fork().add_branch();
      branch.table.filter_in_place(vc::cond::Greater{dsl::expr::col("amount"), lit(0)});
      branch = std::move(branch).finish_branch().add_branch();
      branch.table.filter_in_place(vc::cond::LessOrEqual{dsl::expr::col("amount"), lit(0)});
      tb = std::move(branch).finish_branch().union_into();
    } else {
      switch (i % 6) {
        case 0:
          tb.with_columns_in_place({{text("c", n), vc::Expression(vc::expr::BinaryExpression{
                                                   vc::BinaryOperator::Multiply, dsl::expr::col("amount"), lit(i)})}});
          break;
        case 1:
          tb.filter_in_place(vc::cond::Greater{dsl::expr::col("price"), lit(i)});
          break;
        case 2:
          // Renames the column that case 0 made two turns earlier, since i - 2 is then a multiple
          // of six.
          tb.rename_in_place({{text("c", std::to_string(i - 2)), text("r", n)}});
          break;
        case 3:
          // Drops the column that the rename on the previous turn produced.
          tb.drop_in_place(text("r", std::to_string(i - 1)));
          break;
        case 4:
          tb.select_in_place({"amount", "price", "qty", "region", "country"});
          break;
        default:
          if (i % 30 == 5) {
            tb.group_by_in_place(vc::GroupBy{{vc::ValueNodeRef("region"), vc::ValueNodeRef("country")},
                                             {vc::aggregation::Sum{vc::ValueNodeRef("amount")},
                                              vc::aggregation::Sum{vc::ValueNodeRef("qty")},
                                              vc::aggregation::WeightedAvg{vc::ValueNodeRef("price"), vc::ValueNodeRef("qty")}},
                                             vc::cond::True{}});
            tb.with_columns_in_place({{"price", vc::Expression(dsl::expr::col("price"))}});
            ++steps;
          } else {
            // Uses the consuming form, which returns the builder, so the result is assigned back
            // to `tb`.
            tb = std::move(tb).with_column(text("w", n), lit(i));
          }
      }
    }
    ++steps;
  }
  return tb;
}

}  // namespace

int main() {
  const int reps = 9;
  TableBuilder made;
  // Times building the whole pipeline from its sources and keeps the fastest of nine runs.
  const double assemble_s = bench::best_of(reps, [&] { made = pipeline(); });

  // `build` consumes its pipeline: each build gets a fresh copy, made outside the timing.
  double build_s = 0;
  std::vector<vc::Node> nodes;
  TableBuilder copy;
  for (int i = 0; i < kBuilds; ++i) {
    // Clearing `nodes` before each run frees the previous node list outside the timing, so the
    // assignment inside the timed lambda does not also pay for releasing the old list.
    build_s += bench::best_of(1, [&] { nodes = std::move(copy).build(); }, [&] {
      nodes.clear();
      copy = made.clone();
    });
  }
  // Here the copy and the release of the previous list are both inside the timing, as one loop of
  // kBuilds runs.
  double clone_build_s = bench::best_of(1, [&] {
    for (int i = 0; i < kBuilds; ++i) nodes = made.clone().build();
  });

  std::string text;
  const double write_s = bench::best_of(1, [&] {
    for (int i = 0; i < kBuilds; ++i) text = *vc::write_node_list(nodes, vc::json::Style::Compact);
  });

  // The assembly time is spread over the 200 operations; for example, 0.0004 s for the whole
  // pipeline gives 2 us per operation.
  const double per_op_us = assemble_s / kSteps * 1e6;
  const double build_us = build_s / kBuilds * 1e6;
  const double clone_build_us = clone_build_s / kBuilds * 1e6;
  const double write_us = write_s / kBuilds * 1e6;
  // The node count and text size come from the last build and the last write.
  std::printf("pipeline of %d steps: %zu nodes, %.1f kB of compact JSON\n", kSteps, nodes.size(),
              static_cast<double>(text.size()) / 1e3);
  // Each ratio is the step's time over the write time, so a value above 1 means the step costs
  // more than writing the plan.
  std::printf("%-34s %9.2f us   compact JSON of the plan %9.2f us   ratio %.3fx\n", "one operation", per_op_us, write_us,
              per_op_us / write_us);
  std::printf("%-34s %9.2f us   compact JSON of the plan %9.2f us   ratio %.3fx\n", "whole pipeline (200 operations)",
              assemble_s * 1e6, write_us, assemble_s * 1e6 / write_us);
  std::printf("%-34s %9.2f us   compact JSON of the plan %9.2f us   ratio %.3fx\n", "build", build_us, write_us,
              build_us / write_us);
  std::printf("%-34s %9.2f us   compact JSON of the plan %9.2f us   ratio %.3fx\n", "copy + build (as execute does)",
              clone_build_us, write_us, clone_build_us / write_us);
  return 0;
}
