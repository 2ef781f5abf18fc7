// Table nodes: a pipeline over input columns of other nodes, with its steps (sort, filter, skip and
// limit, projection, added columns, an added row number), and their JSON form.
//
// Layout follows expressions.hpp: `TableOperation` derives from `std::variant`, one struct per
// variant in namespace `table_op::`, in declaration order. Unnamed members are named by role: the
// sort keys `keys`, the filter's `condition`, the (name, expression) pairs of a projection
// `columns`, the row-number column `column` and its first number `offset`.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "voram_client/conditions.hpp"
#include "voram_client/expressions.hpp"
#include "voram_client/json/error.hpp"
#include "voram_client/json/value.hpp"
#include "voram_client/json/writer.hpp"
#include "voram_client/names.hpp"

namespace voram_client {

namespace table {
// One sort key.
struct SortBy {
  Expression by;
  bool descending = false;
  bool nulls_last = false;
};
}  // namespace table

namespace table_op {
struct Sort {
  std::vector<table::SortBy> keys;
};
struct Filter {
  Condition condition;
};
// Skip `offset` leading rows, then keep at most `limit`; an absent member imposes nothing.
struct Limit {
  std::optional<std::int64_t> offset{};
  std::optional<std::uint32_t> limit{};
};
// Select and WithColumns share one shape; the tag keeps them distinct alternatives.
template <int Tag>
struct NamedColumns {
  std::vector<std::pair<ColumnName, Expression>> columns;
};
// The table's columns become exactly these named expressions.
using Select = NamedColumns<3>;
// Adds these named columns, replacing columns of the same name.
using WithColumns = NamedColumns<4>;
// Adds a column numbering the rows from `offset` (0 when absent).
struct WithRowNumber {
  ColumnName column;
  std::optional<std::uint32_t> offset{};
};
}  // namespace table_op

struct TableOperation : std::variant<table_op::Sort, table_op::Filter, table_op::Limit, table_op::Select,
                                     table_op::WithColumns, table_op::WithRowNumber> {
  using variant::variant;
};
inline constexpr std::string_view kTableOperationNames[] = {"Sort", "Filter", "Limit",
                                                           "Select", "WithColumns", "WithRowNumber"};

// A table pipeline: its input columns and its steps, applied in order.
struct Table {
  std::vector<ValueNodeRef> value_nodes;
  std::vector<TableOperation> table_operations;

  // The columns the pipeline produces when it is held by the node `table_name`: the input
  // columns without repeats, then changed step by step by Select, WithColumns and WithRowNumber.
  std::vector<ValueNodeRef> outputs(const NodeName& table_name) const;
};

// ---------------------------------------------------------------- JSON form

void write_json(json::Writer& w, const table::SortBy& key);
void write_json(json::Writer& w, const TableOperation& op);
// The record's members, written into a spec object that the node writer has opened.
void write_spec_members(json::Writer& w, const Table& t);

json::Result<table::SortBy> read_sort_by(json::Value& v);
json::Result<TableOperation> read_table_operation(json::Value& v);
json::Result<Table> read_table(json::Value& v);

}  // namespace voram_client
