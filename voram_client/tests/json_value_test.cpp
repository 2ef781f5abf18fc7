// The JSON value: parsed documents and values built in memory behave as plain values, whatever
// their storage. The sanitizer build checks that nothing leaks, nothing is freed twice and no
// value refers into a document that is gone.
#include "voram_client/json/value.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "voram_client/json/parser.hpp"
#include "voram_client/json/writer.hpp"

namespace voram_client::json {
namespace {

// Texts on both sides of the length held in a value's cell, keys and values alike.
constexpr std::string_view kDocument =
    R"({"k":"12345678","key_nine":"123456789","list":[1,-2,3.5,true,null,"a longer text here",[],{}],)"
    R"("nested":{"inner key, long":{"x":["deep text value"]}}})";

Value parsed(std::string_view text = kDocument) {
  auto r = parse(text);
  EXPECT_TRUE(r.ok()) << r.error().to_string();
  return std::move(r).value();
}

TEST(JsonValue, PartsTakenFromADocumentOutliveIt) {
  Value doc = parsed();
  Value list = std::move(doc.as_object()[2].value);
  Value nested = doc.as_object()[3].value;
  String key = doc.as_object()[1].key;
  Value text = std::move(doc.as_object()[1].value);
  doc = Value();
  EXPECT_EQ(to_string(list), R"([1,-2,3.5,true,null,"a longer text here",[],{}])");
  EXPECT_EQ(to_string(nested), R"({"inner key, long":{"x":["deep text value"]}})");
  EXPECT_EQ(key, "key_nine");
  EXPECT_EQ(text, Value("123456789"));
}

TEST(JsonValue, CopiesAreDeepAndEqual) {
  const Value doc = parsed();
  Value copy = doc;
  EXPECT_EQ(copy, doc);
  copy.as_object()[3].value.as_object()[0].value = Value("replaced, and long enough");
  EXPECT_NE(copy, doc);
  EXPECT_EQ(to_string(doc), kDocument);
  // A value built in memory equals the same value parsed.
  Object inner;
  inner.push_back("x", Value(Array{Value("deep text value")}));
  Object nested;
  nested.push_back("inner key, long", Value(std::move(inner)));
  EXPECT_EQ(Value(std::move(nested)), doc.as_object()[3].value);
}

// Every way of changing a parsed document in place; the document is then written, copied and
// released.
TEST(JsonValue, ParsedDocumentsChangeInPlace) {
  Value doc = parsed();
  Object& top = doc.as_object();
  top[0].value = Value("now a text longer than eight bytes");
  top[0].key = "k2";
  Array& list = top[2].value.as_array();
  list[5] = Value(Array{Value("owned inside a document")});
  list.push_back(Value("appended to a parsed array"));
  list.push_back(parsed(R"([{"whole":"document inside a document"}])"));
  Object& nested = top[3].value.as_object();
  nested.insert_or_assign("inner key, long", Value(std::move(list[6])));
  nested.insert_or_assign("added", Value::from_u64(7));
  top.insert_or_assign("z", Value(Object{}));
  top.erase(&top[1]);
  top.sort_by_key();
  const std::string want =
      R"({"k2":"now a text longer than eight bytes","list":[1,-2,3.5,true,null,["owned inside a document"],null,)"
      R"({},"appended to a parsed array",[{"whole":"document inside a document"}]],)"
      R"("nested":{"inner key, long":[],"added":7},"z":{}})";
  EXPECT_EQ(to_string(doc), want);
  const Value copy = doc;
  doc = Value();
  EXPECT_EQ(to_string(copy), want);
}

TEST(JsonValue, ErasingAndSortingOwnedObjects) {
  Object o;
  for (const char* k : {"delta", "alpha", "a much longer key", "charlie"}) o.push_back(k, Value(k));
  o.erase(&o[0]);
  o.sort_by_key();
  EXPECT_EQ(to_string(Value(std::move(o))), R"({"a much longer key":"a much longer key","alpha":"alpha","charlie":"charlie"})");
}

TEST(JsonValue, TextsCompareByContent) {
  // Decoded escapes make texts of eight and nine bytes out of longer ones.
  const Value escaped = parsed(R"(["\u00e9\u00e9\u00e9\u00e9","\u00e9\u00e9\u00e9\u00e9!"])");
  EXPECT_EQ(escaped.as_array()[0], Value("\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"));
  EXPECT_EQ(escaped.as_array()[1], Value("\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9!"));
  const Value doc = parsed(R"(["12345678","123456789"])");
  EXPECT_EQ(doc.as_array()[0], Value("12345678"));
  EXPECT_EQ(doc.as_array()[1], Value("123456789"));
  EXPECT_NE(doc.as_array()[0], doc.as_array()[1]);
  EXPECT_EQ(doc.as_array()[1].as_string().size(), 9u);
  EXPECT_EQ(std::string(doc.as_array()[1].as_string()), "123456789");
  EXPECT_LT(doc.as_array()[0].as_string(), doc.as_array()[1].as_string());
}

// A value nested far beyond what text may hold, put into a parsed document: copying, writing,
// comparing and releasing the document all reach it without exhausting the stack.
TEST(JsonValue, DeepValueInsideADocument) {
  constexpr int kDepth = 100'000;
  Value deep = Value::from_u64(1);
  for (int i = 0; i < kDepth; ++i) {
    Array a;
    a.push_back(std::move(deep));
    deep = Value(std::move(a));
  }
  Value doc = parsed();
  doc.as_object()[2].value.as_array()[6] = std::move(deep);
  const Value copy = doc;
  EXPECT_EQ(copy, doc);
  EXPECT_EQ(to_string(doc, Style::Compact).size(), kDocument.size() - 2 + 2 * kDepth + 1);
  doc = Value();
}

// A document may be released on another thread than the one that parsed it.
TEST(JsonValue, DocumentsMoveBetweenThreads) {
  Value doc = parsed();
  std::thread([d = std::move(doc)]() mutable {
    EXPECT_EQ(to_string(d), kDocument);
    d = Value();
  }).join();
}

}  // namespace
}  // namespace voram_client::json
