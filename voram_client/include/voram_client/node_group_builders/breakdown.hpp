// The breakdown node group: one plan node standing for a multi-level aggregation hierarchy over a
// table (level 0 the totals, level k grouped by the first k attributes). It is the generic node
// kind registered under "Breakdown"; its spec object carries, after "type", the members
// "attributes", "value_nodes", "filter", "node_id_separator" and "level_operations".
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeinfo>
#include <utility>
#include <variant>
#include <vector>

#include "voram_client/conditions.hpp"
#include "voram_client/debug.hpp"
#include "voram_client/expressions.hpp"
#include "voram_client/generic_node.hpp"
#include "voram_client/json/error.hpp"
#include "voram_client/json/value.hpp"
#include "voram_client/json/writer.hpp"
#include "voram_client/names.hpp"
#include "voram_client/node.hpp"
#include "voram_client/table.hpp"

namespace voram_client {

// The levels k with start <= k < end.
struct LevelRange {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  friend bool operator==(const LevelRange&, const LevelRange&) = default;
};

// An operation applied to selected levels. Its variants have the shapes (and the JSON form) of
// the table steps of the same names.
namespace level_op {
using Sort = table_op::Sort;
using Filter = table_op::Filter;
// Keeps a window of each parent's children.
using Limit = table_op::Limit;
}  // namespace level_op

struct LevelOperation : std::variant<level_op::Sort, level_op::Filter, level_op::Limit> {
  using variant::variant;
};
inline constexpr std::string_view kLevelOperationNames[] = {"Sort", "Filter", "Limit"};

// An absent range selects every level.
using LevelOperationPair = std::pair<std::optional<LevelRange>, LevelOperation>;

class Breakdown final : public GenericNodeSpec {
 public:
  static constexpr std::string_view kTypeName = "Breakdown";

  // Grouping columns, outermost level first.
  std::vector<ValueNodeRef> attributes;
  // Computed for every node of every level.
  std::vector<Aggregation> value_nodes;
  // `True` means no filter.
  Condition filter = cond::True{};
  // Between the parts of a node id; absent means ":" (applied when the levels are built).
  std::optional<std::string> node_id_separator;
  // Applied in list order to the levels each range selects.
  std::vector<LevelOperationPair> level_operations;

  Result<std::vector<Node>, std::string> expand_group(const NodeName& name) const override;
  void fmt(debug::Writer& w) const override;
  void visit_value_node_refs(ValueNodeRefVisitorImmutable& visitor) const override;
  void visit_value_node_refs_mut(ValueNodeRefVisitor& visitor) override;
  std::unique_ptr<GenericNodeSpec> clone() const override;
  const std::type_info& type_identity() const noexcept override { return typeid(Breakdown); }
  Result<void, std::string> write_members(json::Writer& w) const override;
  std::string_view type_name() const noexcept override { return kTypeName; }
};

void write_json(json::Writer& w, const LevelOperation& op);
void write_json(json::Writer& w, const LevelOperationPair& pair);
json::Result<LevelOperation> read_level_operation(json::Value& v);
json::Result<std::vector<LevelOperationPair>> read_level_operations(json::Value& v);
// The reader registered under "Breakdown": the spec's members other than "type".
json::Result<std::unique_ptr<GenericNodeSpec>> read_breakdown(json::Value& members);

// Inserts "Breakdown" with `read_breakdown` into `REGISTRY`, replacing an earlier entry. The
// registry runs it before its first lookup.
void breakdown_node_registration();

// start..end
void write_debug(debug::Writer& w, const LevelRange& range);
void write_debug(debug::Writer& w, const LevelOperation& op);
// (range, operation)
void write_debug(debug::Writer& w, const LevelOperationPair& pair);
void write_debug(debug::Writer& w, const Breakdown& b);

}  // namespace voram_client
