// Deep copy of expressions, conditions and rule sets.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>

#include "voram_client/conditions.hpp"
#include "voram_client/expressions.hpp"

namespace voram_client {
namespace {

Expression column(std::string_view node, std::string_view col) {
  return expr::Value{literal::Node{ValueNodeRef(NodeName(node), ColumnName(col))}};
}
Expression int_lit(std::int64_t v) { return expr::Value{literal::Int{v}}; }

TEST(ExpressionModel, CopyKeepsOptionalsAndSharesOnlyNameTexts) {
  // The Over has no partition, an empty order-by list with flags set, and the Explode mapping, so
  // every optional member is exercised.
  Expression source = expr::Over{column("t", "a"), std::nullopt,
                                 std::make_pair(std::vector<Expression>{}, SortOptions{true, false, true}),
                                 WindowMapping::Explode};
  Expression copy = source;
  auto& over = std::get<expr::Over>(copy);
  EXPECT_FALSE(over.partition_by.has_value());
  ASSERT_TRUE(over.order_by.has_value());
  EXPECT_TRUE(over.order_by->first.empty());
  EXPECT_TRUE(over.order_by->second.descending && over.order_by->second.maintain_order);
  EXPECT_EQ(over.options, WindowMapping::Explode);

  // The copy's child is its own allocation; its reference shares the very same name texts.
  const auto& src_over = std::get<expr::Over>(source);
  // Different child pointers show that the copy is deep, not shared.
  EXPECT_NE(over.input.get(), src_over.input.get());
  auto& copy_ref = std::get<literal::Node>(std::get<expr::Value>(*over.input).value).column;
  const auto& src_ref = std::get<literal::Node>(std::get<expr::Value>(*src_over.input).value).column;
  EXPECT_TRUE(copy_ref.node.text().shares_with(src_ref.node.text()));
  EXPECT_TRUE(copy_ref.column.text().shares_with(src_ref.column.text()));
  // The count of 2 is the source's name text plus the copy's name text.
  EXPECT_EQ(src_ref.node.text().use_count(), 2u);

  // Rewriting the copy's reference leaves the source as it was.
  copy_ref = ValueNodeRef(NodeName("u"), ColumnName("b"));
  EXPECT_EQ(src_ref.node.view(), "t");
  EXPECT_EQ(src_ref.column.view(), "a");
  // Once the copy points elsewhere, the source's text is held alone again.
  EXPECT_EQ(src_ref.node.text().use_count(), 1u);
}

TEST(ExpressionModel, CopyKeepsPlainMembersExactly) {
  const double values[] = {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                           -std::numeric_limits<double>::infinity(), -0.0};
  for (double d : values) {
    Expression source = expr::Value{literal::Dec{d}};
    Expression copy = source;
    const double got = std::get<literal::Dec>(std::get<expr::Value>(copy).value).value;
    // The bits are compared because NaN never equals itself and -0.0 compares equal to 0.0.
    EXPECT_EQ(std::bit_cast<std::uint64_t>(got), std::bit_cast<std::uint64_t>(d));
  }

  // ReplaceN without a count and with a count of 0 stay different.
  Expression all = expr::StringFn{string_fn::ReplaceN{int_lit(1), int_lit(2), int_lit(3), true, std::nullopt}};
  Expression zero = expr::StringFn{string_fn::ReplaceN{int_lit(1), int_lit(2), int_lit(3), false, 0}};
  Expression all_copy = all, zero_copy = zero;
  const auto& a = std::get<string_fn::ReplaceN>(std::get<expr::StringFn>(all_copy).fn);
  const auto& z = std::get<string_fn::ReplaceN>(std::get<expr::StringFn>(zero_copy).fn);
  // An absent count and a count of 0 must stay distinct after copying.
  EXPECT_FALSE(a.n.has_value());
  EXPECT_TRUE(a.literal);
  ASSERT_TRUE(z.n.has_value());
  EXPECT_EQ(*z.n, 0);

  Expression len = expr::AggExpression{agg_expr::Len{}};
  Expression len_copy = len;
  // Len carries no members, so only its alternative has to survive the copy.
  EXPECT_TRUE(std::holds_alternative<agg_expr::Len>(std::get<expr::AggExpression>(len_copy).agg));

  // The concatenation has an empty list and an empty separator with ignore_nulls set.
  Expression concat = expr::StringConcat{{}, "", true};
  Expression concat_copy = concat;
  EXPECT_TRUE(std::get<expr::StringConcat>(concat_copy).expressions.empty());
  EXPECT_TRUE(std::get<expr::StringConcat>(concat_copy).ignore_nulls);
}

TEST(ExpressionModel, ConstructorDefaultsOfCarriedMembers) {
  // The values the system's own constructors give when the caller leaves them out.
  agg_expr::Count count{int_lit(1)};
  agg_expr::StandardDeviation sd{int_lit(1)};
  agg_expr::Min min{int_lit(1)};
  expr::Round round{int_lit(1), 2};
  math_fn::Rank rank{int_lit(1)};
  cond::Equals eq{int_lit(1), int_lit(2)};
  EXPECT_FALSE(count.flag);
  EXPECT_EQ(sd.param, 1);
  EXPECT_FALSE(min.propagate_nans);
  EXPECT_EQ(round.round_mode, RoundMode::HalfAwayFromZero);
  EXPECT_EQ(rank.rank_options.method, RankMethod::Average);
  EXPECT_FALSE(rank.rank_options.descending);
  EXPECT_FALSE(rank.seed.has_value());
  EXPECT_FALSE(eq.flag);
  EXPECT_EQ(expr::RowNumber{}.offset, 0);
  // An Over built without options defaults to GroupsToRows.
  EXPECT_EQ((expr::Over{int_lit(1), std::nullopt, std::nullopt}.options), WindowMapping::GroupsToRows);
}

TEST(ConditionModel, CopiesAreIndependent) {
  Condition empty_and = cond::And{};
  Condition empty_or = cond::Or{};
  // Copying empty And and Or conditions keeps them empty rather than failing.
  Condition c1 = empty_and, c2 = empty_or;
  EXPECT_TRUE(std::get<cond::And>(c1).conditions.empty());
  EXPECT_TRUE(std::get<cond::Or>(c2).conditions.empty());

  // The nested Not is copied two levels deep, down to True.
  Condition not_not = cond::Not{Condition(cond::Not{Condition(cond::True{})})};
  Condition nn_copy = not_not;
  const Condition& inner = *std::get<cond::Not>(nn_copy).condition;
  EXPECT_TRUE(std::holds_alternative<cond::True>(*std::get<cond::Not>(inner).condition));

  std::optional<Condition> contains = Condition(cond::Contains{int_lit(1), std::string(100, 'x'), false});
  Condition contains_copy = *contains;
  contains.reset();  // releasing the source leaves the copy's text intact
  EXPECT_EQ(std::get<cond::Contains>(contains_copy).text, std::string(100, 'x'));
}

TEST(ConditionModel, RuleSetCopyKeepsRulesAndPriorities) {
  // The priorities are absent, 0 and -7, so the copy must keep 0 apart from absent and keep the
  // negative value.
  RuleSet rs{{Rule{cond::True{}, int_lit(1), std::nullopt}, Rule{cond::False{}, int_lit(2), 0},
              Rule{cond::True{}, int_lit(3), -7}},
             int_lit(0)};
  RuleSet copy = rs;
  ASSERT_EQ(copy.rules.size(), 3u);
  EXPECT_FALSE(copy.rules[0].priority.has_value());
  EXPECT_EQ(copy.rules[1].priority, 0);
  EXPECT_EQ(copy.rules[2].priority, -7);
  // The on_match values 1, 2 and 3 show that the rules keep their order.
  for (int i = 0; i < 3; ++i) {
    const auto& lit = std::get<literal::Int>(std::get<expr::Value>(copy.rules[i].on_match).value);
    EXPECT_EQ(lit.value, i + 1);
  }
  // A rule set with only its default copies with no rules.
  RuleSet only_default{{}, int_lit(0)};
  RuleSet od_copy = only_default;
  EXPECT_TRUE(od_copy.rules.empty());

  // An expression holding a rule set and a condition copies both into allocations of its own.
  Expression holder = expr::RuleSet{rs};
  Expression holder_copy = holder;
  // The holder's copy gets its own rule set allocation, with all three rules.
  EXPECT_NE(std::get<expr::RuleSet>(holder).rule_set.get(), std::get<expr::RuleSet>(holder_copy).rule_set.get());
  EXPECT_EQ(std::get<expr::RuleSet>(holder_copy).rule_set->rules.size(), 3u);
}

}  // namespace
}  // namespace voram_client
