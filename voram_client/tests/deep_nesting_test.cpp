// Trees nested far deeper than any stack allows are copied and released without a crash.
#include <gtest/gtest.h>

#include <optional>

#include "voram_client/conditions.hpp"
#include "voram_client/expressions.hpp"
#include "voram_client/json/parser.hpp"
#include "voram_client/value_node_refs_visitors.hpp"

namespace voram_client {
namespace {

constexpr int kDepth = 100'000;

Expression leaf() { return expr::Value{literal::Int{1}}; }

// Each builder nests one more level around `inner`; together they cover every way a tree
// recurses: through a Box, through a list of expressions, through a list of conditions, and
// back and forth between expressions and conditions.
Expression binary(Expression inner) { return expr::BinaryExpression{BinaryOperator::Add, std::move(inner), leaf()}; }
Expression concat(Expression inner) {
  std::vector<Expression> list;
  list.push_back(std::move(inner));
  return expr::StringConcat{std::move(list), ",", false};
}
Expression and_chain(Expression inner) {
  std::vector<Condition> list;
  list.push_back(cond::IsEmpty{std::move(inner)});
  return expr::Condition{Condition(cond::And{std::move(list)})};
}
Expression rule_default(Expression inner) { return expr::RuleSet{RuleSet{{}, std::move(inner)}}; }

int depth_of(const Expression& top) {
  int depth = 0;
  const Expression* e = &top;
  while (true) {
    if (auto* b = std::get_if<expr::BinaryExpression>(e)) {
      e = b->left.get();
    } else if (auto* s = std::get_if<expr::StringConcat>(e)) {
      e = &s->expressions.front();
    } else if (auto* c = std::get_if<expr::Condition>(e)) {
      e = &std::get<cond::IsEmpty>(std::get<cond::And>(*c->condition).conditions.front()).input;
    } else if (auto* r = std::get_if<expr::RuleSet>(e)) {
      e = &r->rule_set->default_value;
    } else {
      return depth;
    }
    ++depth;
  }
}

TEST(DeepNesting, CopyAndRelease) {
  for (auto wrap : {binary, concat, and_chain, rule_default}) {
    Expression e = leaf();
    for (int i = 0; i < kDepth; ++i) e = wrap(std::move(e));
    Expression copy = e;
    EXPECT_EQ(depth_of(copy), kDepth);
    copy = e;  // assignment over a deep tree releases the old one
    EXPECT_EQ(depth_of(copy), kDepth);
  }
  Condition c = cond::True{};
  for (int i = 0; i < kDepth; ++i) c = cond::Not{std::move(c)};
  Condition c_copy = c;
  int depth = 0;
  for (const Condition* p = &c_copy; std::holds_alternative<cond::Not>(*p); p = std::get<cond::Not>(*p).condition.get()) ++depth;
  EXPECT_EQ(depth, kDepth);
}

// A copy of a chain a million levels deep shares it whole; rewriting the copy's reference at the
// bottom gives the copy every level of its own; then the source and the copy are released, each
// level's last share on the way.
TEST(DeepNesting, MillionLevelsSharedRewrittenAndReleased) {
  constexpr int kLevels = 1'000'000;
  auto bottom = [](const Expression& top) {
    const Expression* e = &top;
    for (int i = 0; i < kLevels; ++i) e = std::get<expr::Null>(*e).input.get();
    return std::get<literal::Node>(std::get<expr::Value>(*e).value).column.node.view();
  };
  std::optional<Expression> source = Expression(expr::Value{literal::Node{ValueNodeRef(NodeName("t"), ColumnName("a"))}});
  for (int i = 0; i < kLevels; ++i) source = Expression(expr::Null{std::move(*source)});
  std::optional<Expression> copy = *source;
  EXPECT_TRUE(std::get<expr::Null>(std::as_const(*copy)).input.shares_with(std::get<expr::Null>(*std::as_const(source)).input));

  NodeRefSwapper swap{NodeName("u")};
  visit_value_node_refs_mut(*copy, swap);
  EXPECT_EQ(bottom(*copy), "u");
  EXPECT_EQ(bottom(*source), "t");

  std::optional<Expression> second = *source;
  source.reset();
  second.reset();
  copy.reset();
}

template <class T>
std::string compact(const T& value) {
  json::Writer w;
  write_json(w, value);
  return std::move(w).take();
}

// The indented style is left out here: its indentation grows with the depth, so the text of a
// tree this deep would take tens of gigabytes. Both styles share the recursion being tested.
TEST(DeepNesting, WriteCompact) {
  Expression nulls = leaf();
  for (int i = 0; i < kDepth; ++i) nulls = expr::Null{std::move(nulls)};
  std::string want;
  for (int i = 0; i < kDepth; ++i) want += R"({"Null":)";
  want += R"({"Value":{"Int":1}})";
  want.append(kDepth, '}');
  EXPECT_EQ(compact(nulls), want);

  for (auto wrap : {binary, concat, and_chain, rule_default}) {
    Expression e = leaf();
    for (int i = 0; i < kDepth; ++i) e = wrap(std::move(e));
    EXPECT_GT(compact(e).size(), static_cast<std::size_t>(10 * kDepth));
  }
  Condition c = cond::True{};
  for (int i = 0; i < kDepth; ++i) c = cond::Not{std::move(c)};
  EXPECT_EQ(compact(c).size(), std::string_view(R"({"Not":})").size() * kDepth + std::string_view(R"("True")").size());
}

// Text nests at most 127 levels, but a JSON value built in memory may be as deep as it likes.
TEST(DeepNesting, ReadFromADeepValue) {
  json::Value v = json::parse(R"({"Value":{"Int":1}})").value();
  for (int i = 0; i < kDepth; ++i) {
    json::Object o;
    o.push_back(i % 2 ? "Null" : "Condition", std::move(v));
    if (i % 2 == 0) {  // {"Condition":{"IsEmpty": ...}}
      json::Object is_empty;
      is_empty.push_back("IsEmpty", json::Value(std::move(o[0].value)));
      o[0].value = json::Value(std::move(is_empty));
    }
    v = json::Value(std::move(o));
  }
  auto read = read_expression(v);
  ASSERT_TRUE(read.ok()) << read.error().to_string();
  // Take the value apart from the top, so that its own (unguarded) destructor never recurses.
  while (v.is_object() && !v.as_object().empty()) {
    json::Value inner = std::move(v.as_object()[0].value);
    v = std::move(inner);
  }
  int depth = 0;
  for (const Expression* e = &*read; !std::holds_alternative<expr::Value>(*e); ++depth) {
    if (auto* n = std::get_if<expr::Null>(e)) {
      e = n->input.get();
    } else {
      e = &std::get<cond::IsEmpty>(*std::get<expr::Condition>(*e).condition).input;
    }
  }
  EXPECT_EQ(depth, kDepth);
}

}  // namespace
}  // namespace voram_client
