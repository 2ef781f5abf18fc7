// Trees nested far deeper than any stack allows are copied and released without a crash.
#include <gtest/gtest.h>

#include "voram_client/conditions.hpp"
#include "voram_client/expressions.hpp"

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

}  // namespace
}  // namespace voram_client
