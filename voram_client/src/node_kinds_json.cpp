// JSON form of the derived, join, fork, group-by and union node kinds.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "node_json.hpp"
#include "variant_json.hpp"
#include "voram_client/derived_node.hpp"
#include "voram_client/fork.hpp"
#include "voram_client/group_by.hpp"
#include "voram_client/join.hpp"
#include "voram_client/json/de.hpp"
#include "voram_client/union.hpp"
#include "voram_client/value_node_ref.hpp"

namespace voram_client {
namespace {

namespace de = json::de;
using node_json::write_optional;
using variant_json::write_list;

// Reads a JSON sequence in which every element must be a node name. The first element that fails
// stops the read.
json::Result<std::vector<NodeName>> read_node_names(json::Value& v) { return de::read_seq(v, read_name<NodeName>); }

json::Result<std::pair<Expression, Expression>> read_join_key(json::Value& v) {
  // A join key is a two-element pair of expressions, which is the same [left, right] shape that
  // `write_spec_members` for `Join` writes.
  return de::read_pair(v, read_expression, read_expression);
}

// The position of each entry is the index `f` that `read_record` passes to the reader's callback.
// Reordering a table therefore requires changing the matching switch in the same way. Entries
// without a kind are plain fields.
constexpr de::Field kDerivedFields[] = {
    {"rule_set"}, {"depend_on", de::FieldKind::Default}, {"column_name", de::FieldKind::Optional}};
constexpr de::RecordShape kDerived{"DerivedNode", kDerivedFields};
// Join has seven fields: index 6, right_branch_name, is reached through the switch's default
// branch, and only the last three carry the Optional kind.
constexpr de::Field kJoinFields[] = {{"left"},
                                     {"right"},
                                     {"join_mode"},
                                     {"join_on"},
                                     {"suffix", de::FieldKind::Optional},
                                     {"left_branch_name", de::FieldKind::Optional},
                                     {"right_branch_name", de::FieldKind::Optional}};
constexpr de::RecordShape kJoin{"Join", kJoinFields};
constexpr de::Field kForkFields[] = {{"value_nodes"}};
constexpr de::RecordShape kFork{"Fork", kForkFields};
// All three GroupBy fields are plain, with no Default or Optional kind.
constexpr de::Field kGroupByFields[] = {{"attributes"}, {"value_nodes"}, {"filter"}};
constexpr de::RecordShape kGroupBy{"GroupBy", kGroupByFields};
// The "columns" field of a Union is Optional; its written form is either a list or null.
constexpr de::Field kUnionFields[] = {{"inputs"}, {"columns", de::FieldKind::Optional}};
constexpr de::RecordShape kUnion{"Union", kUnionFields};

}  // namespace

// Both directions use the same `kJoinModeNames` table, so a join mode that has been written reads
// back as the same value.
void write_json(json::Writer& w, JoinMode v) { variant_json::write_enum(w, v, kJoinModeNames); }
json::Result<JoinMode> read_join_mode(json::Value& v) { return variant_json::read_enum<JoinMode>(v, kJoinModeNames); }

// Keys are written under the same names as `kDerivedFields`. An absent column_name is written as
// null, which `read_option` accepts on reading.
void write_spec_members(json::Writer& w, const DerivedNode& n) {
  w.key("rule_set");
  write_json(w, n.rule_set);
  w.key("depend_on");
  write_list(w, n.depend_on);
  w.key("column_name");
  write_optional(w, n.column_name);
}

void write_spec_members(json::Writer& w, const Join& n) {
  w.key("left");
  write_json(w, n.left);
  w.key("right");
  write_json(w, n.right);
  w.key("join_mode");
  write_json(w, n.join_mode);
  w.key("join_on");
  // Each join key is written as a nested two-element array, the shape `read_join_key` reads back.
  w.begin_array();
  for (const auto& [left, right] : n.join_on) {
    w.begin_array();
    write_json(w, left);
    write_json(w, right);
    w.end_array();
  }
  w.end_array();
  w.key("suffix");
  write_optional(w, n.suffix);
  w.key("left_branch_name");
  write_optional(w, n.left_branch_name);
  w.key("right_branch_name");
  write_optional(w, n.right_branch_name);
}

void write_spec_members(json::Writer& w, const Fork& n) {
  w.key("value_nodes");
  write_list(w, n.value_nodes);
}

void write_spec_members(json::Writer& w, const GroupBy& n) {
  w.key("attributes");
  write_list(w, n.attributes);
  w.key("value_nodes");
  write_list(w, n.value_nodes);
  w.key("filter");
  write_json(w, n.filter);
}

void write_spec_members(json::Writer& w, const Union& n) {
  w.key("inputs");
  write_list(w, n.inputs);
  w.key("columns");
  // The column list, or null when `columns` is unset.
  if (n.columns) write_list(w, *n.columns); else w.null();
}

json::Result<DerivedNode> read_derived_node(json::Value& v) {
  DerivedNode out;
  // Here `f` indexes `kDerivedFields`: 0 is rule_set, 1 is depend_on and the default branch is
  // column_name. Any failing member returns its error through VORAM_TRY.
  VORAM_TRY(de::read_record(v, kDerived, [&](std::size_t f, json::Value& fv) -> json::Result<void> {
    switch (f) {
      case 0: out.rule_set = VORAM_TRY(read_rule_set(fv)); break;
      case 1: out.depend_on = VORAM_TRY(read_node_names(fv)); break;
      default: out.column_name = VORAM_TRY(de::read_option(fv, read_name<ColumnName>)); break;
    }
    return {};
  }));
  return out;
}

json::Result<Join> read_join(json::Value& v) {
  Join out;
  // Cases follow `kJoinFields` in order. The suffix is a plain string, and both branch names are
  // read as BranchId names, each possibly null.
  VORAM_TRY(de::read_record(v, kJoin, [&](std::size_t f, json::Value& fv) -> json::Result<void> {
    switch (f) {
      case 0: out.left = VORAM_TRY(read_name<NodeName>(fv)); break;
      case 1: out.right = VORAM_TRY(read_name<NodeName>(fv)); break;
      case 2: out.join_mode = VORAM_TRY(read_join_mode(fv)); break;
      case 3: out.join_on = VORAM_TRY(de::read_seq(fv, read_join_key)); break;
      case 4: out.suffix = VORAM_TRY(de::read_option(fv, de::read_string)); break;
      case 5: out.left_branch_name = VORAM_TRY(de::read_option(fv, read_name<BranchId>)); break;
      default: out.right_branch_name = VORAM_TRY(de::read_option(fv, read_name<BranchId>)); break;
    }
    return {};
  }));
  return out;
}

json::Result<Fork> read_fork(json::Value& v) {
  Fork out;
  // Fork has a single field, so its index is ignored and every call reads value_nodes.
  VORAM_TRY(de::read_record(v, kFork, [&](std::size_t, json::Value& fv) -> json::Result<void> {
    out.value_nodes = VORAM_TRY(de::read_seq(fv, read_value_node_ref));
    return {};
  }));
  return out;
}

json::Result<GroupBy> read_group_by(json::Value& v) {
  GroupBy out;
  VORAM_TRY(de::read_record(v, kGroupBy, [&](std::size_t f, json::Value& fv) -> json::Result<void> {
    switch (f) {
      case 0: out.attributes = VORAM_TRY(de::read_seq(fv, read_value_node_ref)); break;
      case 1: out.value_nodes = VORAM_TRY(de::read_seq(fv, read_aggregation)); break;
      default: out.filter = VORAM_TRY(read_condition(fv)); break;
    }
    return {};
  }));
  return out;
}

json::Result<Union> read_union(json::Value& v) {
  Union out;
  // Index 0 is inputs and index 1 is columns; a null columns value leaves the list unset.
  VORAM_TRY(de::read_record(v, kUnion, [&](std::size_t f, json::Value& fv) -> json::Result<void> {
    if (f == 0) {
      out.inputs = VORAM_TRY(read_node_names(fv));
    } else {
      out.columns = VORAM_TRY(de::read_option(fv, read_node_names));
    }
    return {};
  }));
  return out;
}

}  // namespace voram_client
