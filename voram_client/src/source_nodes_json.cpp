// JSON form of the source-column kinds: SQL projection, GraphQL array parameter, HTTP parameters.
#include <optional>
#include <string>

#include <type_traits>

#include "node_json.hpp"
#include "variant_json.hpp"
#include "voram_client/graphql.hpp"
#include "voram_client/http_value.hpp"
#include "voram_client/json/de.hpp"
#include "voram_client/sql_value.hpp"
#include "voram_client/value_node_ref.hpp"

namespace voram_client {
namespace {

namespace de = json::de;

// The members every source kind ends with: its data view, data type and column name.
template <class Source>
void write_source_tail(json::Writer& w, const Source& n) {
  w.key("data_view_name");
  write_json(w, n.data_view_name);
  w.key("data_type");
  write_json(w, n.data_type);
  w.key("column_name");
  // Only HttpValueNode holds column_name as a plain value; the SQL and GraphQL kinds hold an
  // optional one, written through write_optional, which matches the Optional flag in their field
  // tables below.
  if constexpr (std::is_same_v<Source, http_value::HttpValueNode>) {
    write_json(w, n.column_name);
  } else {
    node_json::write_optional(w, n.column_name);
  }
}

// Takes keys and values out of v by move, so v is left holding moved-from members. A non-object is
// rejected with an invalid-type error that names "a map". Through insert_or_assign, a key seen
// twice keeps its later value.
json::Result<http_value::Params> read_params(json::Value& v) {
  if (!v.is_object()) return Err{json::invalid_type(json::describe(v), "a map")};
  http_value::Params out;
  for (json::Member& m : v.as_object()) out.insert_or_assign(std::move(m.key), std::move(m.value));
  return out;
}

// Each table's order fixes the index that read_record hands to the callbacks below, so the switch
// cases must change with it; the last field is reached through default.
constexpr de::Field kSqlFields[] = {
    {"sql_projection"}, {"data_view_name"}, {"data_type"}, {"column_name", de::FieldKind::Optional}};
constexpr de::RecordShape kSql{"SqlValueNode", kSqlFields};
constexpr de::Field kGraphQlFields[] = {
    {"param_name"}, {"value"}, {"data_view_name"}, {"data_type"}, {"column_name", de::FieldKind::Optional}};
constexpr de::RecordShape kGraphQl{"GraphQlArrayParam", kGraphQlFields};
constexpr de::Field kHttpFields[] = {{"params"}, {"data_view_name"}, {"data_type"}, {"column_name"}};
constexpr de::RecordShape kHttp{"HttpValueNode", kHttpFields};

}  // namespace

// Writes params as a nested object, one member per entry in the map's iteration order; read_params
// reads this shape back.
void write_params_member(json::Writer& w, const http_value::Params& params) {
  w.key("params");
  w.begin_object();
  for (const auto& [key, value] : params) {
    w.key(key);
    w.value(value);
  }
  w.end_object();
}

// Members are written in the order of kSqlFields, sql_projection first and then the shared tail.
void write_spec_members(json::Writer& w, const sql_value::SqlValueNode& n) {
  w.key("sql_projection");
  w.string(n.sql_projection);
  write_source_tail(w, n);
}

void write_spec_members(json::Writer& w, const GraphQlArrayParam& n) {
  w.key("param_name");
  w.string(n.param_name);
  w.key("value");
  w.string(n.value);
  write_source_tail(w, n);
}

void write_spec_members(json::Writer& w, const http_value::HttpValueNode& n) {
  write_params_member(w, n.params);
  write_source_tail(w, n);
}

json::Result<sql_value::SqlValueNode> read_sql_value_node(json::Value& v) {
  sql_value::SqlValueNode out;
  // Each field is read as read_record reports it; any failing field read returns its error through
  // VORAM_TRY, and out is discarded.
  VORAM_TRY(de::read_record(v, kSql, [&](std::size_t f, json::Value& fv) -> json::Result<void> {
    switch (f) {
      case 0: out.sql_projection = VORAM_TRY(de::read_string(fv)); break;
      case 1: out.data_view_name = VORAM_TRY(read_name<DataViewName>(fv)); break;
      case 2: out.data_type = VORAM_TRY(read_data_type(fv)); break;
      // column_name is the only Optional field of kSqlFields, so it goes through read_option
      // rather than a plain name read.
      default: out.column_name = VORAM_TRY(de::read_option(fv, read_name<ColumnName>)); break;
    }
    return {};
  }));
  return out;
}

json::Result<GraphQlArrayParam> read_graphql_array_param(json::Value& v) {
  GraphQlArrayParam out;
  VORAM_TRY(de::read_record(v, kGraphQl, [&](std::size_t f, json::Value& fv) -> json::Result<void> {
    switch (f) {
      case 0: out.param_name = VORAM_TRY(de::read_string(fv)); break;
      case 1: out.value = VORAM_TRY(de::read_string(fv)); break;
      case 2: out.data_view_name = VORAM_TRY(read_name<DataViewName>(fv)); break;
      case 3: out.data_type = VORAM_TRY(read_data_type(fv)); break;
      default: out.column_name = VORAM_TRY(de::read_option(fv, read_name<ColumnName>)); break;
    }
    return {};
  }));
  return out;
}

json::Result<http_value::HttpValueNode> read_http_value_node(json::Value& v) {
  http_value::HttpValueNode out;
  VORAM_TRY(de::read_record(v, kHttp, [&](std::size_t f, json::Value& fv) -> json::Result<void> {
    switch (f) {
      // params is read with read_params, so a non-object here fails the whole node.
      case 0: out.params = VORAM_TRY(read_params(fv)); break;
      case 1: out.data_view_name = VORAM_TRY(read_name<DataViewName>(fv)); break;
      case 2: out.data_type = VORAM_TRY(read_data_type(fv)); break;
      // Unlike the SQL and GraphQL readers, column_name is required here and is read without
      // read_option, matching kHttpFields.
      default: out.column_name = VORAM_TRY(read_name<ColumnName>(fv)); break;
    }
    return {};
  }));
  return out;
}

}  // namespace voram_client
