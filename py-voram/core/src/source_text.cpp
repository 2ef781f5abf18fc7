/*
 * Renders JSON values and column descriptions as debug text. append_json_debug walks a value
 * recursively and names each variant: Null, Bool(..), Number(..), String(..), Array [...] or
 * Object {...}. Numbers are written by their stored kind, and keys and strings go through
 * append_debug_str. Recursion into arrays and objects runs inside vc::stack::maybe_grow, and the
 * tests show nesting 200000 levels deep rendering without overflow. sql_column_repr and
 * http_column_repr build the representations of the two column kinds, and the HTTP one reuses
 * append_members for its params.
 */
#include "voram_py_core/source_text.hpp"

#include <utility>
#include <vector>

#include "voram_client/stack.hpp"
#include "voram_client/text.hpp"

namespace voram_py_core {

namespace vc = voram_client;

namespace {

void append_number(std::string& out, const vc::json::Number& n) {
  // Each number is written by the kind it was stored as, so the largest u64 stays exact. A float
  // such as 2.0 prints as "2.0", as the tests expect.
  switch (n.kind()) {
    case vc::json::Number::Kind::U64:
      vc::text::append_int(out, n.as_u64());
      break;
    case vc::json::Number::Kind::I64:
      vc::text::append_int(out, n.as_i64());
      break;
    case vc::json::Number::Kind::F64:
      vc::text::append_json_float(out, n.as_f64());
      break;
  }
}

// "{"key": value, ...}" for the members in the given order.
template <class Members>
void append_members(std::string& out, const Members& members) {
  out.push_back('{');
  bool first = true;
  // Members come out in the container's own iteration order, with ", " between them and nothing
  // after the last. An empty container gives "{}".
  for (const auto& [key, value] : members) {
    if (!first) out.append(", ");
    first = false;
    vc::text::append_debug_str(out, key);
    out.append(": ");
    append_json_debug(out, value);
  }
  out.push_back('}');
}

}  // namespace

void append_json_debug(std::string& out, const vc::json::Value& value) {
  switch (value.type()) {
    case vc::json::Value::Type::Null:
      out.append("Null");
      return;
    case vc::json::Value::Type::Bool:
      out.append(value.as_bool() ? "Bool(true)" : "Bool(false)");
      return;
    case vc::json::Value::Type::Number:
      out.append("Number(");
      append_number(out, value.as_number());
      out.push_back(')');
      return;
    case vc::json::Value::Type::String:
      out.append("String(");
      vc::text::append_debug_str(out, value.as_string());
      out.push_back(')');
      return;
    case vc::json::Value::Type::Array:
      vc::stack::maybe_grow([&] {
        out.append("Array [");
        bool first = true;
        for (const vc::json::Value& item : value.as_array()) {
          if (!first) out.append(", ");
          first = false;
          append_json_debug(out, item);
        }
        out.push_back(']');
      });
      return;
    case vc::json::Value::Type::Object:
      vc::stack::maybe_grow([&] {
        out.append("Object ");
        // Object members are collected as key views paired with value references, so the same
        // append_members serves both this list and the HTTP params container. Keys keep the
        // object's stored order, for example "z" before "a".
        std::vector<std::pair<std::string_view, const vc::json::Value&>> members;
        for (const vc::json::Member& m : value.as_object()) members.emplace_back(m.key, m.value);
        append_members(out, members);
      });
      return;
  }
}

std::string sql_column_repr(std::string_view name, vc::DataType type, std::string_view data_view,
                            std::string_view sql_projection) {
  std::string out = "SqlColumn(name='";
  // The data type is written as its variant name without quotes. The name, data view and
  // projection are inserted as they are, with no escaping, so "it's" appears as 'it's'.
  out.append(name).append("', data_type=").append(vc::variant_name(type));
  out.append(", data_view='").append(data_view).append("', sql_projection='").append(sql_projection).append("')");
  return out;
}

std::string http_column_repr(std::string_view name, vc::DataType type, std::string_view data_view,
                             const vc::http_value::Params& params) {
  std::string out = "HttpColumn(name='";
  out.append(name).append("', data_type=").append(vc::variant_name(type));
  out.append(", data_view='").append(data_view).append("', params=");
  append_members(out, params);
  out.append(")");
  return out;
}

}  // namespace voram_py_core
