/*
 * Checks the name types: copies share one text buffer, equality and ordering compare bytes, and
 * hashing depends only on the text.
 */
#include "voram_client/names.hpp"

#include <gtest/gtest.h>

#include <set>
#include <unordered_set>

namespace voram_client {
namespace {

TEST(Names, CopySharesTextAndEqualityIsByteWise) {
  NodeName a("orders");
  NodeName b = a;
  EXPECT_TRUE(a.text().shares_with(b.text()));
  EXPECT_EQ(a.text().use_count(), 2u);
  EXPECT_EQ(a, NodeName("orders"));
  EXPECT_NE(a, NodeName("Orders"));
}

TEST(Names, ColumnNameFromNodeNameSharesTheText) {
  NodeName n("amount");
  ColumnName c = ColumnName::from_node_name(n);
  EXPECT_TRUE(c.text().shares_with(n.text()));
  EXPECT_EQ(c, ColumnName("amount"));
}

TEST(Names, OrderIsByteWiseWithPrefixFirst) {
  // Byte order puts B (0x42) before a (0x61), the empty name before all others, and a before its
  // extension ab.
  std::set<NodeName> s{NodeName("b"), NodeName("ab"), NodeName("a"), NodeName("B"), NodeName("")};
  std::vector<std::string> got;
  for (auto& n : s) got.push_back(n.to_string());
  EXPECT_EQ(got, (std::vector<std::string>{"", "B", "a", "ab", "b"}));
}

TEST(Names, HashFollowsText) {
  // A ValueNodeRef built from one name equals one whose node and column are both that name, so the
  // set keeps a single entry.
  std::unordered_set<ValueNodeRef> refs{ValueNodeRef("x"), ValueNodeRef(NodeName("x"), ColumnName("x"))};
  EXPECT_EQ(refs.size(), 1u);
  EXPECT_EQ(std::hash<NodeName>{}(NodeName("q")), std::hash<NodeName>{}(NodeName(std::string("q"))));
}

}  // namespace
}  // namespace voram_client
