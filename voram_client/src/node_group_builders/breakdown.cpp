// The breakdown node group: its JSON form, its generic-node operations and its registration.
#include "voram_client/node_group_builders/breakdown.hpp"

#include <type_traits>

#include "../node_json.hpp"
#include "../table_op_json.hpp"
#include "../variant_json.hpp"
#include "voram_client/dsl/builder.hpp"
#include "voram_client/json/de.hpp"
#include "voram_client/node_group_builders/breakdown_api.hpp"
#include "voram_client/value_node_ref.hpp"

namespace voram_client {
namespace {

namespace de = json::de;
using table_op_json::read_content;
using table_op_json::write_content;

// The same dispatch as for literals, reaching table_op_json's overloads through the using
// declarations above.
constexpr auto write_any = [](json::Writer& w) { return [&w](const auto& x) { write_content(w, x); }; };
constexpr auto read_any = [](auto tag, json::Value* data) { return read_content(tag, data); };

// ---------------------------------------------------------------- level ranges

void write_level_range(json::Writer& w, const std::optional<LevelRange>& range) {
  // No range is written as null, which read_level_range reads back as an empty optional meaning
  // every level.
  if (!range) {
    w.null();
    return;
  }
  w.begin_object();
  w.key("start");
  // Both bounds are written as unsigned integers, matching the u64 reads below.
  w.uint(range->start);
  w.key("end");
  w.uint(range->end);
  w.end_object();
}

constexpr std::string_view kRange = "struct Range";
constexpr de::Field kRangeFields[] = {{"start"}, {"end"}};
// A range refuses members other than its two.
constexpr de::RecordShape kRangeShape{"Range", kRangeFields, false, true};

// null (every level), {"start": u64, "end": u64}, or [start, end].
json::Result<std::optional<LevelRange>> read_level_range(json::Value& v) {
  // Filled in place by whichever of the object or array branches runs.
  LevelRange out;
  if (v.is_null()) return std::optional<LevelRange>();
  if (v.is_object()) {
    // Field index 0 is start and 1 is end, following kRangeFields.
    VORAM_TRY(de::read_record_object(v.as_object(), kRangeShape, [&](std::size_t f, json::Value& fv) -> json::Result<void> {
      (f == 0 ? out.start : out.end) = VORAM_TRY(de::read_int<std::uint64_t>(fv));
      return {};
    }));
    return std::optional<LevelRange>(out);
  }
  // Anything that is not null, an object or an array is refused, described as "struct Range".
  if (!v.is_array()) return Err{json::invalid_type(json::describe(v), kRange)};
  de::SeqAccess seq(v.as_array());
  json::Value* start = seq.next();
  // The length error reports how many elements were found: 0 for an empty array, 1 when only a
  // start is given.
  if (!start) return Err{json::invalid_length(0, kRange)};
  out.start = VORAM_TRY(de::read_int<std::uint64_t>(*start));
  json::Value* end = seq.next();
  if (!end) return Err{json::invalid_length(1, kRange)};
  out.end = VORAM_TRY(de::read_int<std::uint64_t>(*end));
  VORAM_TRY(seq.finish());
  return std::optional<LevelRange>(out);
}

json::Result<LevelOperationPair> read_level_operation_pair(json::Value& v) {
  // A pair is read range first, then operation, the order of the two-element array that write_json
  // writes for a LevelOperationPair.
  return de::read_pair(v, read_level_range, read_level_operation);
}

// ---------------------------------------------------------------- record

constexpr de::Field kBreakdownFields[] = {{"attributes"},
                                          {"value_nodes"},
                                          {"filter"},
                                          {"node_id_separator", de::FieldKind::Optional},
                                          {"level_operations", de::FieldKind::Default}};
// Field indexes 0 to 4 follow kBreakdownFields and are the cases of the switch in read_breakdown.
constexpr de::RecordShape kBreakdownShape{"Breakdown", kBreakdownFields};

// The references of the record in walk order: attributes, aggregation inputs, the filter, then
// the sort keys and filters of the level operations. `B` is const for reading.
template <class B, class OnRef, class OnExpression, class OnCondition>
void walk(B& b, OnRef&& on_ref, OnExpression&& on_expression, OnCondition&& on_condition) {
  for (auto& ref : b.attributes) on_ref(ref);
  for (auto& aggregation : b.value_nodes) {
    std::visit(
        [&](auto& x) {
          // An aggregation with a column member gives one reference; the weighted form gives
          // value, then weight.
          if constexpr (requires { x.column; }) {
            on_ref(x.column);
          } else {
            on_ref(x.value);
            on_ref(x.weight);
          }
        },
        aggregation);
  }
  on_condition(b.filter);
  for (auto& pair : b.level_operations) {
    std::visit(
        [&](auto& op) {
          using T = std::remove_cvref_t<decltype(op)>;
          // Only sort keys and filter conditions hold references; any other level operation is
          // skipped.
          if constexpr (std::is_same_v<T, level_op::Sort>) {
            for (auto& key : op.keys) on_expression(key.by);
          } else if constexpr (std::is_same_v<T, level_op::Filter>) {
            on_condition(op.condition);
          }
        },
        pair.second);
  }
}

}  // namespace

std::vector<Node> Breakdown::expand_group(const NodeName& name) const {
  // The source columns: attributes, aggregation inputs, then the filter's references.
  std::vector<ValueNodeRef> sources = attributes;
  for (const Aggregation& aggregation : value_nodes) {
    std::visit(
        [&](const auto& a) {
          // Sources follow walk's order: a weighted aggregation adds value then weight, and any
          // other adds its column.
          if constexpr (requires { a.weight; }) {
            sources.push_back(a.value);
            sources.push_back(a.weight);
          } else {
            sources.push_back(a.column);
          }
        },
        aggregation);
  }
  // The filter's references are collected and appended after the attributes and aggregation
  // inputs.
  DependencyCollector filter_refs;
  voram_client::visit_value_node_refs(filter, filter_refs);
  for (ValueNodeRef& ref : std::move(filter_refs).take()) sources.push_back(std::move(ref));

  // For a node named "sales" the prefix given to gen_rand_id is "brk_input_sales_".
  std::string input_name = "brk_input_";
  input_name.append(name.view());
  input_name.push_back('_');
  dsl::table_ops::TableBuilder input =
      dsl::Builder{}.with_source_columns(std::move(sources)).to_table_named(NodeName(dsl::gen_rand_id(input_name)));
  // apply_breakdown_to builds the level tables, to_table_ops joins them into one table, and build
  // turns that into the node list.
  return std::move(apply_breakdown_to(std::move(input), name)).to_table_ops().build();
}

void Breakdown::fmt(debug::Writer& w) const { write_debug(w, *this); }

void Breakdown::visit_value_node_refs(ValueNodeRefVisitorImmutable& visitor) const {
  walk(
      *this, [&](const ValueNodeRef& ref) { visitor.visit_value_node_refs(ref); },
      [&](const Expression& e) { voram_client::visit_value_node_refs(e, visitor); },
      [&](const Condition& c) { voram_client::visit_value_node_refs(c, visitor); });
}

void Breakdown::visit_value_node_refs_mut(ValueNodeRefVisitor& visitor) {
  walk(
      *this, [&](ValueNodeRef& ref) { visitor.visit_value_node_refs_mut(ref); },
      [&](Expression& e) { voram_client::visit_value_node_refs_mut(e, visitor); },
      [&](Condition& c) { voram_client::visit_value_node_refs_mut(c, visitor); });
}

// The copy takes every member of the record, the level operations included.
std::unique_ptr<GenericNodeSpec> Breakdown::clone() const { return std::make_unique<Breakdown>(*this); }

Result<void, std::string> Breakdown::write_members(json::Writer& w) const {
  w.key("attributes");
  variant_json::write_list(w, attributes);
  w.key("value_nodes");
  variant_json::write_list(w, value_nodes);
  w.key("filter");
  write_json(w, filter);
  // The separator is written even when absent; on reading, its field is Optional.
  w.key("node_id_separator");
  node_json::write_optional(w, node_id_separator);
  w.key("level_operations");
  variant_json::write_list(w, level_operations);
  return {};
}

void write_json(json::Writer& w, const LevelOperation& op) { variant_json::write(w, op, kLevelOperationNames, write_any(w)); }

// A pair is written as [range, operation], the array form read_level_operation_pair reads.
void write_json(json::Writer& w, const LevelOperationPair& pair) {
  w.begin_array();
  write_level_range(w, pair.first);
  write_json(w, pair.second);
  w.end_array();
}

json::Result<LevelOperation> read_level_operation(json::Value& v) {
  return variant_json::read<LevelOperation>(v, kLevelOperationNames, read_any);
}

json::Result<std::vector<LevelOperationPair>> read_level_operations(json::Value& v) {
  return de::read_seq(v, read_level_operation_pair);
}

json::Result<std::unique_ptr<GenericNodeSpec>> read_breakdown(json::Value& members) {
  auto out = std::make_unique<Breakdown>();
  // read_record calls the lambda with each field's index in kBreakdownFields; the default case is
  // index 4, level_operations.
  VORAM_TRY(de::read_record(members, kBreakdownShape, [&](std::size_t f, json::Value& v) -> json::Result<void> {
    switch (f) {
      case 0: out->attributes = VORAM_TRY(de::read_seq(v, read_value_node_ref)); break;
      case 1: out->value_nodes = VORAM_TRY(de::read_seq(v, read_aggregation)); break;
      case 2: out->filter = VORAM_TRY(read_condition(v)); break;
      // read_option leaves the separator empty when the value is null.
      case 3: out->node_id_separator = VORAM_TRY(de::read_option(v, de::read_string)); break;
      default: out->level_operations = VORAM_TRY(read_level_operations(v)); break;
    }
    return {};
  }));
  return std::unique_ptr<GenericNodeSpec>(std::move(out));
}

// Registers read_breakdown under the type name, so the registry can rebuild a Breakdown from its
// JSON members.
void breakdown_node_registration() { REGISTRY::insert(Breakdown::kTypeName, read_breakdown); }

}  // namespace voram_client
