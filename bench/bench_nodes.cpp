// Writing and reading a plan of 10,000 nodes, beside the plain JSON parser on the same text, so
// that the cost of the typed node layer above raw parsing shows.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "bench_util.hpp"
#include "voram_client/json/parser.hpp"
#include "voram_client/node.hpp"
#include "voram_client/node_group_builders/breakdown.hpp"
#include "voram_client/node_serialization.hpp"

namespace vc = voram_client;
namespace json = voram_client::json;

namespace {

// Builds a value expression that refers to one column of a named node; an empty node name is
// passed where the column is not tied to a node.
vc::Expression col(const std::string& node, const char* column) {
  return vc::expr::Value{vc::literal::Node{vc::ValueNodeRef(vc::NodeName(node), vc::ColumnName(column))}};
}

// The node kinds in the proportions a plan built by the pipeline library has: mostly source
// columns and tables, with joins, group-bys, derived columns and the odd breakdown.
std::vector<vc::Node> generated_plan(std::size_t count) {
  // Each turn adds three nodes (a source, a table and one more), so the loop ends at or past
  // `count`.
  std::vector<vc::Node> plan;
  plan.reserve(count);
  for (std::size_t i = 0; plan.size() < count; ++i) {
    const std::string n = std::to_string(i);
    const std::string src = "src_" + n;
    // The SQL source node in the "sales" view, with no column, named after `src` so that later
    // nodes can refer to it.
    plan.push_back(vc::into_node(vc::sql_value::SqlValueNode{"SUM(amount_" + n + ")", vc::DataViewName("sales"),
                                                             vc::DataType::Float, std::nullopt},
                                 vc::NodeName(src)));
    // The table starts from the source node and its region column, then gets four operations in
    // order: filter, computed column, limit and sort.
    vc::Table table{{vc::ValueNodeRef(src), vc::ValueNodeRef(vc::NodeName(src), vc::ColumnName("region"))}, {}};
    table.table_operations.push_back(vc::table_op::Filter{vc::cond::And{
        {vc::cond::Greater{col(src, "amount"), vc::expr::Value{vc::literal::Dec{static_cast<double>(i) * 0.25}}},
         vc::cond::Equals{col("", "region"), vc::expr::Value{vc::literal::String{"Nord \"Ost\" " + n}}}}}});
    vc::table_op::WithColumns with;
    with.columns.emplace_back(vc::ColumnName("total"),
                              vc::Expression(vc::expr::BinaryExpression{vc::BinaryOperator::Multiply, col(src, "amount"),
                                                                        vc::Expression(vc::expr::Round{col(src, "price"), 2})}));
    table.table_operations.push_back(std::move(with));
    // The first limit value is -i, which is zero on the first turn and negative on every later
    // turn.
    table.table_operations.push_back(vc::table_op::Limit{-static_cast<std::int64_t>(i), 1000});
    table.table_operations.push_back(vc::table_op::Sort{{vc::table::SortBy{col("", "total"), true, false}}});
    vc::Node t{vc::NodeName("table_@" + n), std::move(table), vc::node::NodeMetadata{false, "user"}};
    plan.push_back(std::move(t));
    // The fourth node of each turn cycles through four kinds: join, group-by, derived node and
    // breakdown, each a quarter of the turns.
    switch (i % 4) {
      case 0:
        plan.push_back(vc::Node{vc::NodeName("join_" + n),
                                vc::Join{vc::NodeName(src), vc::NodeName("table_@" + n), vc::JoinMode::Left,
                                         {{col(src, "id"), col("table_@" + n, "id")}}, "_right"}});
        break;
      case 1:
        plan.push_back(vc::Node{vc::NodeName("group_" + n),
                                vc::GroupBy{{vc::ValueNodeRef("region")},
                                            {vc::aggregation::Sum{vc::ValueNodeRef("amount")},
                                             vc::aggregation::WeightedAvg{vc::ValueNodeRef("price"), vc::ValueNodeRef("amount")}},
                                            vc::cond::True{}}});
        break;
      case 2:
        plan.push_back(vc::Node{vc::NodeName("derived_" + n),
                                vc::DerivedNode{vc::RuleSet{{vc::Rule{vc::cond::IsEmpty{col(src, "amount")},
                                                                      vc::expr::Value{vc::literal::Int{0}}}},
                                                            col(src, "amount")},
                                                {vc::NodeName(src)}}});
        break;
      default: {
        // The breakdown is built behind a unique_ptr, and the node takes ownership of it through
        // the generic spec.
        auto b = std::make_unique<vc::Breakdown>();
        b->attributes = {vc::ValueNodeRef("region"), vc::ValueNodeRef("country")};
        b->value_nodes = {vc::aggregation::Sum{vc::ValueNodeRef("amount")}};
        b->level_operations.emplace_back(vc::LevelRange{1, 3}, vc::level_op::Limit{std::nullopt, 5});
        plan.push_back(vc::Node{vc::NodeName("brk_" + n), vc::NodeSpec::Generic(std::move(b))});
      }
    }
  }
  // Since the loop overshoots by up to two nodes, this only trims; for example, with 10,000 the
  // loop stops at 10,002 nodes and drops the last two.
  plan.resize(count, vc::Node{vc::NodeName("x"), vc::Fork{}});
  return plan;
}

// Rates are nodes divided by seconds, and cost is our time over the peer's, so a value above 1
// means the typed node layer is slower than the plain JSON path.
void print_nodes_rate(const char* what, double nodes, double ours_s, double peer_s, const char* peer) {
  std::printf("%-26s %10.0f nodes/s   %s %10.0f nodes/s   cost %.2fx\n", what, nodes / ours_s, peer, nodes / peer_s,
              ours_s / peer_s);
}

}  // namespace

int main() {
  constexpr std::size_t kNodes = 10'000;
  const std::vector<vc::Node> plan = generated_plan(kNodes);
  const int reps = 15;

  for (json::Style style : {json::Style::Compact, json::Style::Indented}) {
    const char* name = style == json::Style::Compact ? "compact" : "indented";
    std::string text;
    const double write_s = bench::best_of(reps, [&] { text = *vc::write_node_list(plan, style); });

    // The peer: the same text parsed into a plain JSON document and written back from it.
    json::Value doc;
    // The document is reset before each run, so releasing the previous one stays out of the
    // timing.
    const double parse_s = bench::best_of(reps, [&] {
      auto r = json::parse(text);
      if (!r.ok()) std::abort();
      doc = std::move(*r);
    }, [&] { doc = json::Value(); });
    std::string peer_text;
    const double doc_write_s = bench::best_of(reps, [&] { peer_text = json::to_string(doc, style); });
    // Writing the plain document must give the same bytes as the node writer, so both write
    // figures cover the same text.
    if (peer_text != text) std::abort();

    std::vector<vc::Node> nodes;
    // Reads the same text into typed nodes, with the previous list cleared untimed before each
    // run.
    const double read_s = bench::best_of(reps, [&] {
      auto r = vc::read_node_list(text);
      if (!r.ok()) std::abort();
      nodes = std::move(*r);
    }, [&] { nodes.clear(); });
    // The read must give back exactly the nodes that were written; any other count stops the run.
    if (nodes.size() != kNodes) std::abort();
    // The same with each result released inside the timed region, as a caller that reads a plan,
    // sends it and drops it pays.
    const double read_release_s = bench::best_of(reps, [&] {
      auto r = vc::read_node_list(text);
      if (!r.ok() || r->size() != kNodes) std::abort();
    });
    // The plain parse is also timed with its document released inside the run, to match the
    // read+release figure.
    const double parse_release_s = bench::best_of(reps, [&] {
      auto r = json::parse(text);
      if (!r.ok()) std::abort();
    });

    std::printf("%s text: %.1f MB, %zu nodes\n", name, static_cast<double>(text.size()) / 1e6, kNodes);
    // The label buffer holds the longest label, "read+release (indented)", with room to spare.
    char what[64];
    std::snprintf(what, sizeof what, "write nodes (%s)", name);
    print_nodes_rate(what, kNodes, write_s, doc_write_s, "write JSON document");
    std::snprintf(what, sizeof what, "read nodes (%s)", name);
    print_nodes_rate(what, kNodes, read_s, parse_s, "json::parse");
    std::snprintf(what, sizeof what, "read+release (%s)", name);
    print_nodes_rate(what, kNodes, read_release_s, parse_release_s, "json::parse");
  }
  return 0;
}
