// The representations of source columns, as Python's repr() shows them.
#pragma once

#include <string>
#include <string_view>

#include "voram_client/expressions.hpp"
#include "voram_client/http_value.hpp"
#include "voram_client/json/value.hpp"

namespace voram_py_core {

// "SqlColumn(name='{}', data_type={}, data_view='{}', sql_projection='{}')", the parts inserted as
// they are.
std::string sql_column_repr(std::string_view name, voram_client::DataType type, std::string_view data_view,
                            std::string_view sql_projection);

// "HttpColumn(name='{}', data_type={}, data_view='{}', params={})" with the debug form of the
// parameter map.
std::string http_column_repr(std::string_view name, voram_client::DataType type, std::string_view data_view,
                             const voram_client::http_value::Params& params);

// The debug form of a JSON value: Null, Bool(true), Number(1.5), String("x"), Array [..],
// Object {"key": .., ..}; texts quoted and escaped as debug texts are.
void append_json_debug(std::string& out, const voram_client::json::Value& value);

}  // namespace voram_py_core
