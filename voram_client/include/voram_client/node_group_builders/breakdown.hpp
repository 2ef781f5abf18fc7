// The breakdown node group: one plan node standing for a multi-level aggregation hierarchy over a
// table (level 0 the totals, level k grouped by the first k attributes). It is the generic node
// kind registered under "Breakdown"; its spec object carries, after "type", the members
// "attributes", "value_nodes", "filter", "node_id_separator" and "level_operations".
//
// Expansion into ordinary plan nodes (`expand_group`) runs in three stages:
// 1. `apply_breakdown_to` makes one level table per level, each with the aggregation columns and
//    the five level columns (LEVEL_VALUE, LEVEL_NAME, NODE_ID, PARENT_NODE_ID, NODE_NAME). Without
//    level operations every level is a `GroupBy` over the first k attributes; with them every
//    level's values are first computed on the input rows as window expressions (the level column
//    map, `build_column_level_expressions`), the level operations act on those rows
//    (`breakdown_with_partitioning`), and each level table keeps one row per node.
// 2. `breakdown::api::BreakdownBuilder::to_table_ops` (breakdown_api.hpp) unions the level tables
//    into one parent-child table with the columns NODE_ORDER and NODE_ORDER_PATH.
// 3. `build` turns that pipeline into the node list.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <typeinfo>
#include <utility>
#include <variant>
#include <vector>

#include "voram_client/conditions.hpp"
#include "voram_client/debug.hpp"
#include "voram_client/dsl/table_ops.hpp"
#include "voram_client/expressions.hpp"
#include "voram_client/generic_node.hpp"
#include "voram_client/json/error.hpp"
#include "voram_client/json/value.hpp"
#include "voram_client/json/writer.hpp"
#include "voram_client/names.hpp"
#include "voram_client/node.hpp"
#include "voram_client/table.hpp"

namespace voram_client {

namespace breakdown::api {
struct BreakdownBuilder;
}  // namespace breakdown::api

// The five level columns, which place every row of a level table in the hierarchy.
inline constexpr std::string_view BRK_LEVEL_VALUE = "LEVEL_VALUE";
inline constexpr std::string_view BRK_LEVEL_NAME = "LEVEL_NAME";
inline constexpr std::string_view BRK_NODE_ID = "NODE_ID";
inline constexpr std::string_view BRK_PARENT_NODE_ID = "PARENT_NODE_ID";
inline constexpr std::string_view BRK_NODE_NAME = "NODE_NAME";
// The node-id separator when the record names none.
inline constexpr std::string_view kDefaultNodeIdSeparator = ":";

// One column of one level, evaluated on the input rows: its working name
// "LEVEL_{level}_{base name}_{id}" and the expression giving every row its node's value.
struct LevelColumn {
  ColumnName name;
  Expression expression;
};
// A level's columns by base name (the name the column bears in the level tables: a level column
// or an aggregation column), in bytewise order of the base name.
using LevelColumns = std::map<ColumnName, LevelColumn>;
// The level column map: every level 0..n, ascending.
using LevelColumnMap = std::map<std::uint64_t, LevelColumns>;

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

  // The plan nodes computing the group of the node `name`: a first table "brk_input_{name}_@..."
  // projecting the source columns (the attributes, the aggregation inputs, then the references
  // of the filter, repeats kept), expanded by `apply_breakdown_to`, assembled by `to_table_ops`
  // and built. The last node is the table named `name`. Every call draws new generated names.
  std::vector<Node> expand_group(const NodeName& name) const override;
  void fmt(debug::Writer& w) const override;
  void visit_value_node_refs(ValueNodeRefVisitorImmutable& visitor) const override;
  void visit_value_node_refs_mut(ValueNodeRefVisitor& visitor) override;
  std::unique_ptr<GenericNodeSpec> clone() const override;
  const std::type_info& type_identity() const noexcept override { return typeid(Breakdown); }
  Result<void, std::string> write_members(json::Writer& w) const override;
  std::string_view type_name() const noexcept override { return kTypeName; }

  // ---------------------------------------------------------------- expansion

  // `node_id_separator`, or ":" when absent.
  std::string_view separator() const noexcept {
    return node_id_separator ? std::string_view(*node_id_separator) : kDefaultNodeIdSeparator;
  }

  // One level table per level, level 0 first, read from a fork of `input` (which is consumed).
  // Without level operations: a fork "brk_fork_{name}_@..." of `input`; level k groups by the
  // first k attributes with the aggregations and the filter, sorts by its last attribute (k >= 1),
  // adds the five level columns, is renamed "brk_with_derived_{name}_lvl{k}_@..." and selects the
  // aggregation columns (in order, repeats kept) then LEVEL_VALUE, LEVEL_NAME, NODE_ID,
  // PARENT_NODE_ID, NODE_NAME. With level operations: the filter (unless `True`) and then
  // `breakdown_with_partitioning` act on `input`, which is forked ("fork_@..."); level k keeps the
  // first row of each of its nodes and selects its columns from the level column map under their
  // base names, in bytewise order. The result's breakdown name is `name`.
  breakdown::api::BreakdownBuilder apply_breakdown_to(dsl::table_ops::TableBuilder input, const NodeName& name) const;

  // The level column map: for every level k from 0 to n, NODE_ID, PARENT_NODE_ID, LEVEL_VALUE,
  // LEVEL_NAME, NODE_NAME and one entry per aggregation (named by its value column; a later entry
  // of the same base name replaces an earlier one), each windowed over the first k attributes
  // when k >= 1. All names of one call share one generated id (prefix "").
  LevelColumnMap build_column_level_expressions() const;

  // From the deepest level to level 0: appends the level's columns of `map` (one `WithColumns`,
  // by base name), then the steps of every level operation whose range selects the level, with
  // references to a base name rewritten to the level's column. A `Limit` keeps the nodes ranked
  // offset+1 .. offset+limit among their siblings by first row, through three generated columns
  // ("BRK_LIMIT_row_number@...", "BRK_LIMIT_min_row_number@...", "BRK_LIMIT_group_rank@...")
  // that it drops again. An empty map returns `input` unchanged.
  dsl::table_ops::TableBuilder breakdown_with_partitioning(dsl::table_ops::TableBuilder input,
                                                           const LevelColumnMap& map) const;

  // The level expressions of level k = `attributes.size()`, given the first k attributes
  // (outermost first); they read the attribute columns of the current table by column name.
  // NODE_ID: "root" and each attribute value ("NULL" for null), joined by `separator`.
  static Expression create_node_id(std::span<const ValueNodeRef> attributes, std::string_view separator);
  // PARENT_NODE_ID: the NODE_ID of level k - 1; a null text at level 0.
  static Expression create_parent(std::span<const ValueNodeRef> attributes, std::string_view separator);
  // LEVEL_NAME: "totals" at level 0, else the last attribute's column name.
  static Expression create_level_name(std::span<const ValueNodeRef> attributes);
  // NODE_NAME: "root" at level 0, else the last attribute's value as text ("NULL" for null).
  static Expression create_node_name(std::span<const ValueNodeRef> attributes);
};

// The column an aggregation produces in grouped and level tables: its reference's column (the
// value's for the weighted kinds).
const ColumnName& aggregation_column_name(const Aggregation& aggregation);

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
