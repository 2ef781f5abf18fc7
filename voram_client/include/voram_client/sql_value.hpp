// Source column computed by an SQL projection over an engine data view.
#pragma once

#include <optional>
#include <string>

#include "voram_client/expressions.hpp"
#include "voram_client/json/error.hpp"
#include "voram_client/json/value.hpp"
#include "voram_client/json/writer.hpp"
#include "voram_client/names.hpp"

namespace voram_client {

namespace sql_value {
struct SqlValueNode {
  std::string sql_projection;
  DataViewName data_view_name;
  DataType data_type = DataType::Int;
  // Absent: the name of the node holding the record serves.
  std::optional<ColumnName> column_name{};
};
}  // namespace sql_value

void write_spec_members(json::Writer& w, const sql_value::SqlValueNode& n);
json::Result<sql_value::SqlValueNode> read_sql_value_node(json::Value& v);

}  // namespace voram_client
