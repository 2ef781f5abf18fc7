/*
 * Checks how a ValueNodeRef is written to JSON in both writer styles and read back, and how names
 * print as debug text. A ref is written either as a bare column string or as a two-string [node,
 * column] array. Reading back need not give the original: a ref with an empty node comes back as
 * ValueNodeRef("amount").
 */
#include "voram_client/value_node_ref.hpp"

#include <gtest/gtest.h>

#include "voram_client/json/parser.hpp"

namespace voram_client {
namespace {

std::string write(const ValueNodeRef& r, json::Style style) {
  json::Writer w(style);
  write_json(w, r);
  return std::move(w).take();
}

TEST(ValueNodeRef, WriterRulesAndReadBack) {
  struct Case {
    ValueNodeRef ref;
    const char* compact;
    const char* indented;
    ValueNodeRef read_back;
  };
  // read_back is compared against what is parsed from the written text, so it can differ from ref.
  const Case cases[] = {
      {ValueNodeRef("amount"), "\"amount\"", "\"amount\"", ValueNodeRef("amount")},
      // An empty node writes the column alone, which reads back as node and column both.
      {ValueNodeRef(NodeName(""), ColumnName("amount")), "\"amount\"", "\"amount\"", ValueNodeRef("amount")},
      {ValueNodeRef(NodeName("orders"), ColumnName("amount")), R"(["orders","amount"])",
       "[\n  \"orders\",\n  \"amount\"\n]", ValueNodeRef(NodeName("orders"), ColumnName("amount"))},
      {ValueNodeRef(NodeName(""), ColumnName("")), "\"\"", "\"\"", ValueNodeRef("")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(write(c.ref, json::Style::Compact), c.compact);
    EXPECT_EQ(write(c.ref, json::Style::Indented), c.indented);
    // Reading back is checked from both styles, so indentation must not change what is read.
    for (auto style : {json::Style::Compact, json::Style::Indented}) {
      auto v = json::parse(write(c.ref, style));
      auto back = read_value_node_ref(*v);
      ASSERT_TRUE(back.ok());
      EXPECT_EQ(*back, c.read_back);
    }
  }
}

TEST(ValueNodeRef, ReaderAcceptsAndRefuses) {
  auto v = json::parse(R"(["","c"])");
  auto r = read_value_node_ref(*v);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->node, NodeName(""));
  EXPECT_EQ(r->column, ColumnName("c"));

  // Arrays of one or three items, an array with a non-string item, and values that are neither
  // string nor array are all refused with the same message.
  for (const char* text : {"[\"a\"]", "[\"a\",\"b\",\"c\"]", "[\"a\",1]", "1", "{}", "null", "true", "[]"}) {
    auto bad = json::parse(text);
    auto res = read_value_node_ref(*bad);
    ASSERT_FALSE(res.ok()) << text;
    EXPECT_EQ(res.error().to_string(), "data did not match any variant of untagged enum Raw") << text;
  }
}

TEST(Names, DebugTexts) {
  // Debug text escapes a quote inside a name with a backslash.
  EXPECT_EQ(debug_string(NodeName("a\"b")), "NodeName { name: \"a\\\"b\" }");
  EXPECT_EQ(debug_string(DataViewName("sales")), "DataViewName { name: \"sales\" }");
  EXPECT_EQ(debug_string(ColumnName("x"), true), "ColumnName {\n    name: \"x\",\n}");
  const ValueNodeRef ref(NodeName(""), ColumnName("amount"));
  EXPECT_EQ(debug_string(ref), "NodeRef(NodeName { name: \"\" }, ColumnName { name: \"amount\" })");
  EXPECT_EQ(debug_string(ref, true),
            "NodeRef(\n"
            "    NodeName {\n"
            "        name: \"\",\n"
            "    },\n"
            "    ColumnName {\n"
            "        name: \"amount\",\n"
            "    },\n"
            ")");
}

}  // namespace
}  // namespace voram_client
