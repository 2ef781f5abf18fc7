// Table nodes: their output columns and their JSON form.
#include "voram_client/table.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string_view>
#include <type_traits>
#include <unordered_set>

#include "table_op_json.hpp"
#include "variant_json.hpp"
#include "voram_client/json/de.hpp"
#include "voram_client/value_node_ref.hpp"

namespace voram_client {

// Starts from value_nodes with duplicates removed, keeping each ref at its first position, then
// replays the operations in order. Steps other than Select, WithColumns and WithRowNumber leave
// the list unchanged. For example, value_nodes [a.x, b.y, a.x] followed by WithColumns{y} becomes
// [a.x, b.y], then [a.x], and ends as [a.x, T.y], where T is table_name.
std::vector<ValueNodeRef> Table::outputs(const NodeName& table_name) const {
  std::vector<ValueNodeRef> out;
  out.reserve(value_nodes.size());
  std::unordered_set<ValueNodeRef> seen;
  for (const ValueNodeRef& ref : value_nodes) {
    if (seen.insert(ref).second) out.push_back(ref);
  }
  for (const TableOperation& op : table_operations) {
    if (const auto* select = std::get_if<table_op::Select>(&op)) {
      // Select discards everything gathered so far; the outputs become exactly its columns, in
      // order, under table_name.
      out.clear();
      for (const auto& [name, expression] : select->columns) out.emplace_back(table_name, name);
    } else if (const auto* with = std::get_if<table_op::WithColumns>(&op)) {
      for (const auto& [name, expression] : with->columns) {
        // Removal matches on the column name alone, whatever node a ref belongs to, so a new
        // column replaces an existing one of the same name and moves to the end.
        std::erase_if(out, [&](const ValueNodeRef& ref) { return ref.column == name; });
        out.emplace_back(table_name, name);
      }
    } else if (const auto* row_number = std::get_if<table_op::WithRowNumber>(&op)) {
      // A row-number column is appended without removing any existing ref of the same name.
      out.emplace_back(table_name, row_number->column);
    }
  }
  return out;
}

// ---------------------------------------------------------------- JSON form

namespace table_op_json {

namespace de = json::de;

// Sort content is the bare list of its keys; read_content for Sort unwraps a newtype variant
// before reading that list.
void write_content(json::Writer& w, const table_op::Sort& x) { variant_json::write_list(w, x.keys); }
void write_content(json::Writer& w, const table_op::Filter& x) { write_json(w, x.condition); }
// Limit content is an object whose members are null when unset, e.g. {"offset":null,"limit":10}.
void write_content(json::Writer& w, const table_op::Limit& x) {
  w.begin_object();
  w.key("offset");
  if (x.offset) w.sint(*x.offset); else w.null();
  w.key("limit");
  if (x.limit) w.uint(*x.limit); else w.null();
  w.end_object();
}

json::Result<table_op::Sort> read_content(std::type_identity<table_op::Sort>, json::Value* data) {
  json::Value* v = VORAM_TRY(de::newtype_variant(data));
  return table_op::Sort{VORAM_TRY(de::read_seq(*v, read_sort_by))};
}
json::Result<table_op::Filter> read_content(std::type_identity<table_op::Filter>, json::Value* data) {
  return variant_json::read_newtype_as<table_op::Filter>(data, read_condition);
}
constexpr de::Field kLimitFields[] = {{"offset", de::FieldKind::Optional}, {"limit", de::FieldKind::Optional}};
json::Result<table_op::Limit> read_content(std::type_identity<table_op::Limit>, json::Value* data) {
  json::Object* o = VORAM_TRY(de::struct_variant(data));
  table_op::Limit out;
  // Both fields are Optional, so f is 0 for offset and 1 for limit; a missing or null member
  // leaves that optional empty.
  VORAM_TRY(de::read_record_object(*o, de::RecordShape{"Limit", kLimitFields, false}, [&](std::size_t f, json::Value& v) -> json::Result<void> {
    if (f == 0) {
      out.offset = VORAM_TRY(de::read_option(v, de::read_int<std::int64_t>));
    } else {
      out.limit = VORAM_TRY(de::read_option(v, de::read_int<std::uint32_t>));
    }
    return {};
  }));
  return out;
}

}  // namespace table_op_json

namespace {

namespace de = json::de;
using table_op_json::read_content;
using table_op_json::write_content;

// Passed with the variant name to the tuple readers for WithRowNumber.
constexpr std::string_view kUnion = "TableOperation";

// A (name, expression) pair of Select and WithColumns: [name, expression].
void write_named(json::Writer& w, const std::pair<ColumnName, Expression>& pair) {
  w.begin_array();
  write_json(w, pair.first);
  write_json(w, pair.second);
  w.end_array();
}
json::Result<std::pair<ColumnName, Expression>> read_named(json::Value& v) {
  return de::read_pair(v, read_name<ColumnName>, read_expression);
}

// Any NamedColumns instance writes as an array of [name, expression] pairs; read_content below
// reads the same sequence back through read_named.
template <int Tag>
void write_content(json::Writer& w, const table_op::NamedColumns<Tag>& x) {
  w.begin_array();
  for (const auto& pair : x.columns) write_named(w, pair);
  w.end_array();
}
// Written as a two-element array, [column, offset], with null standing for an unset offset.
void write_content(json::Writer& w, const table_op::WithRowNumber& x) {
  w.begin_array();
  write_json(w, x.column);
  if (x.offset) w.uint(*x.offset); else w.null();
  w.end_array();
}

template <int Tag>
json::Result<table_op::NamedColumns<Tag>> read_content(std::type_identity<table_op::NamedColumns<Tag>>, json::Value* data) {
  json::Value* v = VORAM_TRY(de::newtype_variant(data));
  return table_op::NamedColumns<Tag>{VORAM_TRY(de::read_seq(*v, read_named))};
}
json::Result<table_op::WithRowNumber> read_content(std::type_identity<table_op::WithRowNumber>, json::Value* data) {
  json::Array* a = VORAM_TRY(de::tuple_variant(data, kUnion, "WithRowNumber"));
  // The access is built for exactly two elements, read in the order they were written: the column,
  // then the optional offset.
  de::TupleAccess t(*a, kUnion, "WithRowNumber", 2);
  table_op::WithRowNumber out;
  out.column = VORAM_TRY(read_name<ColumnName>(*VORAM_TRY(t.next())));
  out.offset = VORAM_TRY(de::read_option(*VORAM_TRY(t.next()), de::read_int<std::uint32_t>));
  VORAM_TRY(t.finish());
  return out;
}

// Given a writer, returns a generic visitor that calls the write_content overload for the active
// alternative, including those brought in from table_op_json.
constexpr auto write_any = [](json::Writer& w) { return [&w](const auto& x) { write_content(w, x); }; };
// The tag is a std::type_identity for the alternative being read, and it selects the matching
// read_content overload.
constexpr auto read_any = [](auto tag, json::Value* data) { return read_content(tag, data); };

constexpr de::Field kSortByFields[] = {{"by"}, {"descending"}, {"nulls_last"}};
constexpr de::RecordShape kSortBy{"SortBy", kSortByFields};
constexpr de::Field kTableFields[] = {{"value_nodes"}, {"table_operations"}};
constexpr de::RecordShape kTable{"Table", kTableFields};

}  // namespace

void write_json(json::Writer& w, const table::SortBy& key) {
  w.begin_object();
  w.key("by");
  write_json(w, key.by);
  w.key("descending");
  w.boolean(key.descending);
  w.key("nulls_last");
  w.boolean(key.nulls_last);
  w.end_object();
}

void write_json(json::Writer& w, const TableOperation& op) { variant_json::write(w, op, kTableOperationNames, write_any(w)); }

void write_spec_members(json::Writer& w, const Table& t) {
  w.key("value_nodes");
  variant_json::write_list(w, t.value_nodes);
  w.key("table_operations");
  variant_json::write_list(w, t.table_operations);
}

json::Result<table::SortBy> read_sort_by(json::Value& v) {
  // by is held in an optional so the record can be read field by field before the SortBy is built;
  // descending and nulls_last start out false.
  std::optional<Expression> by;
  bool descending = false;
  bool nulls_last = false;
  VORAM_TRY(de::read_record(v, kSortBy, [&](std::size_t f, json::Value& fv) -> json::Result<void> {
    switch (f) {
      case 0: by = VORAM_TRY(read_expression(fv)); break;
      case 1: descending = VORAM_TRY(de::read_bool(fv)); break;
      default: nulls_last = VORAM_TRY(de::read_bool(fv)); break;
    }
    return {};
  }));
  // take moves the expression out of by into the new SortBy.
  return table::SortBy{variant_json::take(by), descending, nulls_last};
}

json::Result<TableOperation> read_table_operation(json::Value& v) {
  return variant_json::read<TableOperation>(v, kTableOperationNames, read_any);
}

// Field 0 is the value-node list and field 1 the operation list, in the order of kTable; each
// element goes through its own sequence reader.
json::Result<Table> read_table(json::Value& v) {
  Table out;
  VORAM_TRY(de::read_record(v, kTable, [&](std::size_t f, json::Value& fv) -> json::Result<void> {
    if (f == 0) {
      out.value_nodes = VORAM_TRY(de::read_seq(fv, read_value_node_ref));
    } else {
      out.table_operations = VORAM_TRY(de::read_seq(fv, read_table_operation));
    }
    return {};
  }));
  return out;
}

}  // namespace voram_client
