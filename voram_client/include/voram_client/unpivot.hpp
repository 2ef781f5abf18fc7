// Unpivot node: columns turned into rows, with the column mappings and optional extra columns.
//
// `ColumnMappingSource` derives from `std::variant`, one struct per variant in namespace
// `column_mapping_source::` (the layout of expressions.hpp).
#pragma once

#include <optional>
#include <string_view>
#include <variant>
#include <vector>

#include "voram_client/expressions.hpp"
#include "voram_client/json/error.hpp"
#include "voram_client/json/value.hpp"
#include "voram_client/json/writer.hpp"
#include "voram_client/names.hpp"

namespace voram_client {

namespace column_mapping_source {
// Exactly this source column.
struct ByName {
  ValueNodeRef column;
};
// Of the candidate columns, those whose type is `data_type`.
struct ByDataType {
  DataType data_type = DataType::Int;
  std::vector<ValueNodeRef> potential_sources;
};
}  // namespace column_mapping_source

struct ColumnMappingSource : std::variant<column_mapping_source::ByName, column_mapping_source::ByDataType> {
  using variant::variant;
};
inline constexpr std::string_view kColumnMappingSourceNames[] = {"ByName", "ByDataType"};

struct ColumnMapping {
  ColumnMappingSource source;
  ColumnName target_column;
};

struct Unpivot {
  // Repeated in every row made from one input row.
  std::vector<ValueNodeRef> retained_columns;
  std::vector<ColumnMapping> column_mappings;
  // Optional output columns: the source column's name and type, and two indexes.
  std::optional<ColumnName> write_unpivoted_column_name{};
  std::optional<ColumnName> write_unpivoted_column_type{};
  std::optional<ColumnName> attribute_index_name{};
  std::optional<ColumnName> index_name{};
};

void write_json(json::Writer& w, const ColumnMappingSource& s);
void write_json(json::Writer& w, const ColumnMapping& m);
void write_spec_members(json::Writer& w, const Unpivot& n);

json::Result<ColumnMappingSource> read_column_mapping_source(json::Value& v);
json::Result<ColumnMapping> read_column_mapping(json::Value& v);
json::Result<Unpivot> read_unpivot(json::Value& v);

}  // namespace voram_client
