/*
 * Tests the debug and representation texts: column parts unescaped, params in container order,
 * every JSON variant, and deep nesting.
 */
#include "voram_py_core/source_text.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

namespace vc = voram_client;
using vc::json::Value;

std::string debug(const Value& v) {
  std::string out;
  voram_py_core::append_json_debug(out, v);
  return out;
}

TEST(SourceText, SqlColumnPartsStandAsTheyAre) {
  // The quote inside the name is left unescaped.
  EXPECT_EQ(voram_py_core::sql_column_repr("it's", vc::DataType::Float, "sales", "SUM(amount)"),
            "SqlColumn(name='it's', data_type=Float, data_view='sales', sql_projection='SUM(amount)')");
}

TEST(SourceText, HttpColumnParamsInKeyOrder) {
  vc::http_value::Params params;
  // Params are inserted as b then a but rendered a first, so the output follows the container's
  // ordering rather than insertion order.
  params.emplace("b", Value("x"));
  params.emplace("a", Value::from_u64(1));
  EXPECT_EQ(voram_py_core::http_column_repr("p", vc::DataType::DateTime, "v", params),
            "HttpColumn(name='p', data_type=DateTime, data_view='v', params={\"a\": Number(1), \"b\": String(\"x\")})");
  EXPECT_EQ(voram_py_core::http_column_repr("p", vc::DataType::Int, "v", {}),
            "HttpColumn(name='p', data_type=Int, data_view='v', params={})");
}

TEST(SourceText, JsonDebugForms) {
  vc::json::Object object;
  // The object keeps insertion order, "z" before "a". The key's quote and newline are escaped in
  // the output.
  object.push_back("z", Value(nullptr));
  object.push_back("a\"\n", Value(true));
  vc::json::Array array;
  array.push_back(Value::from_i64(-3));
  array.push_back(Value::from_f64(1.5));
  array.push_back(Value::from_f64(2.0));
  array.push_back(Value(std::move(object)));
  array.push_back(Value(vc::json::Array{}));
  array.push_back(Value(vc::json::Object{}));
  EXPECT_EQ(debug(Value(std::move(array))),
            "Array [Number(-3), Number(1.5), Number(2.0), Object {\"z\": Null, \"a\\\"\\n\": Bool(true)}, Array [], "
            "Object {}]");
  // The largest u64 prints exactly, not as a float.
  EXPECT_EQ(debug(Value::from_u64(18446744073709551615ULL)), "Number(18446744073709551615)");
  EXPECT_EQ(debug(Value("tab\there")), "String(\"tab\\there\")");
}

TEST(SourceText, DeepJsonDoesNotOverflow) {
  Value v = Value(vc::json::Array{});
  for (int i = 0; i < 200000; ++i) {
    vc::json::Array a;
    a.push_back(std::move(v));
    v = Value(std::move(a));
  }
  const std::string text = debug(v);
  // Each level adds "Array [" (7 bytes) and "]" (1 byte), and the innermost empty array is "Array
  // []". That gives 200000*7 + 200000 + 8 bytes.
  EXPECT_EQ(text.size(), 200000 * std::string("Array [").size() + 200000 + std::string("Array []").size());
}

}  // namespace
