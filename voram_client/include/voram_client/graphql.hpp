// Source column taken from a GraphQL array parameter of an engine data view.
#pragma once

#include <optional>
#include <string>

#include "voram_client/expressions.hpp"
#include "voram_client/json/error.hpp"
#include "voram_client/json/value.hpp"
#include "voram_client/json/writer.hpp"
#include "voram_client/names.hpp"

namespace voram_client {

struct GraphQlArrayParam {
  std::string param_name;
  // Passed to the engine unchanged.
  std::string value;
  DataViewName data_view_name;
  DataType data_type = DataType::Int;
  // Absent: the name of the node holding the record serves.
  std::optional<ColumnName> column_name{};
};

void write_spec_members(json::Writer& w, const GraphQlArrayParam& n);
json::Result<GraphQlArrayParam> read_graphql_array_param(json::Value& v);

}  // namespace voram_client
