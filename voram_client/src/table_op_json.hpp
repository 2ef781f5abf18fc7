// The JSON content of the table steps that level operations of a breakdown share (Sort, Filter,
// Limit), for the variant writers and readers of variant_json.hpp.
#pragma once

#include <type_traits>

#include "voram_client/json/error.hpp"
#include "voram_client/json/value.hpp"
#include "voram_client/json/writer.hpp"
#include "voram_client/table.hpp"

namespace voram_client::table_op_json {

void write_content(json::Writer& w, const table_op::Sort& x);
void write_content(json::Writer& w, const table_op::Filter& x);
void write_content(json::Writer& w, const table_op::Limit& x);

json::Result<table_op::Sort> read_content(std::type_identity<table_op::Sort>, json::Value* data);
json::Result<table_op::Filter> read_content(std::type_identity<table_op::Filter>, json::Value* data);
json::Result<table_op::Limit> read_content(std::type_identity<table_op::Limit>, json::Value* data);

}  // namespace voram_client::table_op_json
