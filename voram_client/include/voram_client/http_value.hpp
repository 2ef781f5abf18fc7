// Source column read from an engine data view with a set of request parameters.
#pragma once

#include <map>
#include <string>

#include "voram_client/expressions.hpp"
#include "voram_client/json/error.hpp"
#include "voram_client/json/value.hpp"
#include "voram_client/json/writer.hpp"
#include "voram_client/names.hpp"

namespace voram_client {

namespace http_value {
// Request parameters; keys in ascending byte order, values any JSON (nested objects keep the
// member order they were given in).
using Params = std::map<std::string, json::Value>;

struct HttpValueNode {
  Params params;
  DataViewName data_view_name;
  DataType data_type = DataType::Int;
  ColumnName column_name;
};
}  // namespace http_value

// The member "params" with its map as a JSON object, keys in the map's order. The calculation
// request writes its own "params" member with this too, so both have one form.
void write_params_member(json::Writer& w, const http_value::Params& params);

void write_spec_members(json::Writer& w, const http_value::HttpValueNode& n);
json::Result<http_value::HttpValueNode> read_http_value_node(json::Value& v);

}  // namespace voram_client
