// Generated plan values of every variant: written in both styles, parsed, read back and written
// again give the same text; a deep copy writes the same text as its source.
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <random>
#include <string>

#include "voram_client/conditions.hpp"
#include "voram_client/expressions.hpp"
#include "voram_client/json/parser.hpp"
#include "voram_client/value_node_refs_visitors.hpp"

namespace voram_client {
namespace {

// Which variants of each union were generated, so the test can tell that all were.
enum Union { kExpr, kStringFn, kMathFn, kAgg, kLiteral, kAggregation, kCondition, kUnions };
// Each entry is the variant count of one union, taken from its names table; the rows of seen hold
// 16 counters, so no entry here may exceed 16.
constexpr std::size_t kSizes[kUnions] = {std::size(kExpressionNames), std::size(kStringFnNames), std::size(kMathFnNames),
                                         std::size(kAggExpressionNames), std::size(kPredicateValueNames),
                                         std::size(kAggregationNames), std::size(kConditionNames)};

class Generator {
 public:
  // Every later draw comes from this one engine in call order, so a given seed always yields the
  // same sequence of values, and reordering any call changes which variants are produced.
  explicit Generator(std::uint64_t seed) : rng_(seed) {}

  // Counters indexed by union, then by variant index; the first test requires every counter below
  // kSizes to end up above zero.
  std::array<std::array<int, 16>, kUnions> seen{};

  Expression expression(int depth) {
    // At the bottom only the variants without a child expression: Value and RowNumber.
    const std::size_t k = depth <= 0 ? (coin() ? 6 : 8) : below(kSizes[kExpr]);
    ++seen[kExpr][k];
    switch (k) {
      // list(depth) calls expression(depth - 1) for each element, so the elements still shrink
      // toward the leaf cases.
      case 0: return expr::StringConcat{list(depth), text(), coin()};
      case 1: {
        std::vector<Expression> l = list(depth);
        // list may return no elements (below(3) can be 0), so one more is appended and Coalesce
        // always holds at least one expression.
        l.push_back(expression(depth - 1));
        return expr::Coalesce{std::move(l)};
      }
      case 2: return expr::Null{expression(depth - 1)};
      // below(4) limits the operator to the first four enum values.
      case 3: return expr::BinaryExpression{static_cast<BinaryOperator>(below(4)), expression(depth - 1), expression(depth - 1)};
      case 4: return expr::MathFn{math_fn(depth - 1)};
      case 5: return expr::AggExpression{agg(depth - 1)};
      case 6: return expr::Value{literal()};
      // The 64-bit draw is truncated to 32 bits for the digits field.
      case 7: return expr::Round{expression(depth - 1), static_cast<std::uint32_t>(rng_()), static_cast<RoundMode>(below(2))};
      case 8: return expr::RowNumber{static_cast<std::int64_t>(rng_())};
      case 9: return expr::Sort{expression(depth - 1), sort_options()};
      case 10: {
        // Both optional parts start empty and are filled on separate coin tosses, so all four
        // present/absent combinations occur.
        expr::Over over{expression(depth - 1), std::nullopt, std::nullopt};
        if (coin()) over.partition_by = list(depth);
        if (coin()) over.order_by = std::make_pair(list(depth), sort_options());
        over.options = static_cast<WindowMapping>(below(2));
        return over;
      }
      case 11: return expr::RuleSet{rule_set(depth - 1)};
      case 12: return expr::Condition{condition(depth - 1)};
      default: return expr::StringFn{string_fn(depth - 1)};
    }
  }

  Condition condition(int depth) {
    // At depth zero or below, only True or False (indexes 10 and 11) can be drawn; neither has
    // child expressions.
    const std::size_t k = depth <= 0 ? 10 + below(2) : below(kSizes[kCondition]);
    ++seen[kCondition][k];
    auto e = [&] { return expression(depth - 1); };
    switch (k) {
      case 0: return cond::Equals{e(), e(), coin()};
      case 1: return cond::Less{e(), e()};
      case 2: return cond::LessOrEqual{e(), e()};
      case 3: return cond::Greater{e(), e()};
      case 4: return cond::GreaterOrEqual{e(), e()};
      case 5: return cond::Between{e(), e(), e()};
      case 6: return cond::StartsWith{e(), text(), coin()};
      case 7: return cond::EndsWith{e(), text(), coin()};
      case 8: return cond::Contains{e(), text(), coin()};
      case 9: return cond::IsEmpty{e()};
      case 10: return cond::True{};
      case 11: return cond::False{};
      // conditions receives the current depth but calls condition(depth - 1) for each entry, so
      // nesting still ends; an empty And or Or is possible.
      case 12: return cond::And{conditions(depth)};
      case 13: return cond::Or{conditions(depth)};
      default: return cond::Not{condition(depth - 1)};
    }
  }

  RuleSet rule_set(int depth) {
    // The default expression is built before the zero to two rules; each rule's priority is
    // present on about half of the draws.
    RuleSet rs{{}, expression(depth - 1)};
    for (std::size_t n = below(3); n > 0; --n) {
      std::optional<std::int32_t> priority;
      if (coin()) priority = static_cast<std::int32_t>(rng_());
      rs.rules.push_back(Rule{condition(depth - 1), expression(depth - 1), priority});
    }
    return rs;
  }

  StringFn string_fn(int depth) {
    const std::size_t k = below(kSizes[kStringFn]);
    ++seen[kStringFn][k];
    auto e = [&] { return expression(depth - 1); };
    switch (k) {
      case 0: return string_fn::Zfill{e(), e()};
      case 1: return string_fn::Uppercase{e()};
      case 2: return string_fn::Lowercase{e()};
      case 3: {
        std::optional<std::int64_t> n;
        if (coin()) n = static_cast<std::int64_t>(rng_());
        // The braced list evaluates left to right, so the three expressions are drawn before the
        // flag, and n is drawn before all of them.
        return string_fn::ReplaceN{e(), e(), e(), coin(), n};
      }
      case 4: return string_fn::StripChars{e(), e()};
      case 5: return string_fn::StripCharsEnd{e(), e()};
      case 6: return string_fn::StripCharsStart{e(), e()};
      case 7: return string_fn::StripPrefix{e(), e()};
      default: return string_fn::StripSuffix{e(), e()};
    }
  }

  MathFn math_fn(int depth) {
    const std::size_t k = below(kSizes[kMathFn]);
    ++seen[kMathFn][k];
    auto e = [&] { return expression(depth - 1); };
    switch (k) {
      case 0: return math_fn::Abs{e()};
      case 1: return math_fn::NaturalLog{e()};
      case 2: return math_fn::Exp{e()};
      case 3: return math_fn::Log{e(), finite_double()};
      case 4: return math_fn::Pow{e(), e()};
      case 5: return math_fn::Sqrt{e()};
      case 6: return math_fn::Sin{e()};
      case 7: return math_fn::Cos{e()};
      case 8: return math_fn::Tan{e()};
      case 9: return math_fn::ArcSin{e()};
      case 10: return math_fn::ArcCos{e()};
      case 11: return math_fn::ArcTan{e()};
      default: {
        std::optional<std::uint64_t> seed;
        if (coin()) seed = rng_();
        // Six rank methods are drawn from the first enum values; the seed is optional, like the
        // ReplaceN count.
        return math_fn::Rank{e(), RankOptions{static_cast<RankMethod>(below(6)), coin()}, seed};
      }
    }
  }

  AggExpression agg(int depth) {
    const std::size_t k = below(kSizes[kAgg]);
    ++seen[kAgg][k];
    auto e = [&] { return expression(depth - 1); };
    switch (k) {
      case 0: return agg_expr::Min{e(), coin()};
      case 1: return agg_expr::Max{e(), coin()};
      case 2: return agg_expr::First{e()};
      case 3: return agg_expr::Last{e()};
      case 4: return agg_expr::Sum{e()};
      case 5: return agg_expr::Product{e()};
      case 6: return agg_expr::Count{e(), coin()};
      case 7: return agg_expr::Mean{e()};
      case 8: return agg_expr::Median{e()};
      // The 64-bit draw is truncated to eight bits, giving 0 to 255.
      case 9: return agg_expr::StandardDeviation{e(), static_cast<std::uint8_t>(rng_())};
      case 10: return agg_expr::Variance{e(), static_cast<std::uint8_t>(rng_())};
      case 11: return agg_expr::Len{};
      default: return agg_expr::NUnique{e()};
    }
  }

  PredicateValue literal() {
    const std::size_t k = below(kSizes[kLiteral]);
    ++seen[kLiteral][k];
    switch (k) {
      case 0: return literal::Null{static_cast<DataType>(below(6))};
      case 1: return literal::Bool{coin()};
      case 2: return literal::Int{static_cast<std::int64_t>(rng_())};
      case 3: return literal::Dec{finite_double()};
      case 4: return literal::String{text()};
      case 5: return literal::Date{date()};
      case 6: {
        // About half the values carry zero nanoseconds; the rest range from 0 to 999999999.
        const int nanos = coin() ? 0 : static_cast<int>(below(1'000'000'000));
        return literal::DateTime{DateTime{date(), static_cast<std::int8_t>(below(24)), static_cast<std::int8_t>(below(60)),
                                          static_cast<std::int8_t>(below(60)), nanos}};
      }
      default: return literal::Node{ref()};
    }
  }

  Aggregation aggregation() {
    const std::size_t k = below(kSizes[kAggregation]);
    ++seen[kAggregation][k];
    switch (k) {
      case 0: return aggregation::Sum{ref()};
      case 1: return aggregation::Avg{ref()};
      case 2: return aggregation::Median{ref()};
      case 3: return aggregation::WeightedSum{ref(), ref()};
      case 4: return aggregation::WeightedAvg{ref(), ref()};
      case 5: return aggregation::WeightedMedian{ref(), ref()};
      default: return aggregation::Unique{ref()};
    }
  }

 private:
  // Remainder of a 64-bit draw; n must be nonzero. below(3) yields 0, 1 or 2.
  std::size_t below(std::size_t n) { return static_cast<std::size_t>(rng_() % n); }
  // The lowest bit of a draw serves as a fair coin.
  bool coin() { return rng_() & 1; }
  std::vector<Expression> list(int depth) {
    std::vector<Expression> out;
    for (std::size_t n = below(3); n > 0; --n) out.push_back(expression(depth - 1));
    return out;
  }
  std::vector<Condition> conditions(int depth) {
    std::vector<Condition> out;
    for (std::size_t n = below(3); n > 0; --n) out.push_back(condition(depth - 1));
    return out;
  }
  SortOptions sort_options() { return SortOptions{coin(), coin(), coin()}; }
  std::string text() {
    static const char* const texts[] = {"", "a", "quote \" and \\ backslash", "line\nfeed\ttab\r", "\x01\x1f\x7f",
                                        "caf\xC3\xA9 / \xF0\x9F\x98\x80", "Int"};
    // Draws uniformly from a fixed list that includes the empty string and strings that need JSON
    // escapes.
    return texts[below(std::size(texts))];
  }
  // Any finite float: non-finite ones are written as null and do not read back.
  double finite_double() {
    // Edge values include signed zero, the smallest subnormal, the largest finite double and a sum
    // that is inexact in binary.
    static const double specials[] = {0.0, -0.0, 1.0, 0.1 + 0.2, 1e16, 1e-7, 5e-324, 1.7976931348623157e308, -3.75};
    if (coin()) return specials[below(std::size(specials))];
    double d;
    // Random 64-bit patterns are reinterpreted as doubles; patterns whose exponent bits are all
    // ones give infinities or NaNs and are redrawn.
    do d = std::bit_cast<double>(rng_()); while (!std::isfinite(d));
    return d;
  }
  Date date() {
    // below(19999) yields 0 to 19998, so years run from -9999 to 9999.
    const int year = static_cast<int>(below(19999)) - 9999;
    const int month = 1 + static_cast<int>(below(12));
    // Days stop at 28, so every month produces a valid date.
    return Date{static_cast<std::int16_t>(year), static_cast<std::int8_t>(month), static_cast<std::int8_t>(1 + below(28))};
  }
  ValueNodeRef ref() {
    static const char* const names[] = {"", "a", "orders", "amount", "\xC3\xA9"};
    // The node and column names are drawn separately from the same five names, so there are 25
    // possible pairs.
    return ValueNodeRef(NodeName(names[below(5)]), ColumnName(names[below(5)]));
  }

  std::mt19937_64 rng_;
};

template <class T>
std::string to_json(const T& value, json::Style style) {
  json::Writer w(style);
  write_json(w, value);
  // The writer is moved from, so take consumes it; each call uses a fresh writer.
  return std::move(w).take();
}

template <class T, class Read>
void expect_round_trip(const T& value, Read read) {
  // Both styles must parse to equal JSON values, so only whitespace separates them.
  const std::string compact = to_json(value, json::Style::Compact);
  const std::string indented = to_json(value, json::Style::Indented);
  auto from_compact = json::parse(compact);
  auto from_indented = json::parse(indented);
  // ASSERT leaves this helper only; the test checks HasFatalFailure after each round to stop the
  // loop.
  ASSERT_TRUE(from_compact.ok()) << from_compact.error().to_string() << "\n" << compact;
  ASSERT_TRUE(from_indented.ok()) << from_indented.error().to_string() << "\n" << indented;
  EXPECT_EQ(*from_compact, *from_indented) << compact;

  // The tuples hold pointers, so the parsed values and texts are not copied for each style.
  for (auto [parsed, text, style] : {std::tuple{&*from_compact, &compact, json::Style::Compact},
                                     std::tuple{&*from_indented, &indented, json::Style::Indented}}) {
    auto back = read(*parsed);
    ASSERT_TRUE(back.ok()) << back.error().to_string() << "\n" << *text;
    // Reading and then writing in the same style must reproduce the text exactly, not merely an
    // equivalent JSON value.
    EXPECT_EQ(to_json(*back, style), *text);
  }
  // Copy construction must keep the whole tree, nested children included.
  const T copy = value;
  EXPECT_EQ(to_json(copy, json::Style::Compact), compact);
}

TEST(VocabularyRoundTrip, EveryVariantReadsBackToTheSameText) {
  // A fixed seed makes the generated values, and therefore the coverage check below, the same on
  // every run.
  Generator gen(20240229);
  for (int i = 0; i < 400; ++i) {
    expect_round_trip(gen.expression(5), read_expression);
    expect_round_trip(gen.condition(3), read_condition);
    expect_round_trip(gen.aggregation(), read_aggregation);
    // Stops after the first fatal failure, so one bad value does not flood the output with 400
    // rounds of failures.
    if (HasFatalFailure()) return;
  }
  // rule_set has no variants of its own; one direct call checks its reader, and expression case 11
  // covers it inside expressions.
  expect_round_trip(gen.rule_set(3), read_rule_set);
  for (int u = 0; u < kUnions; ++u) {
    // Fails for any variant that 400 rounds of this seed never produced, naming the union and the
    // variant index.
    for (std::size_t k = 0; k < kSizes[u]; ++k) EXPECT_GT(gen.seen[u][k], 0) << "union " << u << " variant " << k;
  }
}

// A copy shares the parts of its source; rewriting the references of either one (which changes
// parts in place) gives the text that rewriting a value read back from the JSON text gives (a
// value that shares nothing), and leaves the other one as it was.
template <class T, class Read>
void expect_rewrites_stay_apart(const T& value, Read read) {
  // The text of the untouched value is the baseline that the copy and the source must both still
  // match.
  const std::string text = to_json(value, json::Style::Compact);
  json::Value parsed = *json::parse(text);
  // A value read back from text shares no parts with value, so rewriting it gives the expected
  // result with no sharing involved.
  T independent = *read(parsed);
  NodeRefSwapper swap{NodeName("rewritten")};
  visit_value_node_refs_mut(independent, swap);
  const std::string want = to_json(independent, json::Style::Compact);

  T source = value;
  T copy = source;
  // The copy is rewritten first; source must then still write its original text.
  visit_value_node_refs_mut(copy, swap);
  EXPECT_EQ(to_json(copy, json::Style::Compact), want);
  EXPECT_EQ(to_json(source, json::Style::Compact), text);

  T other = source;
  // The source is now rewritten in turn; other, copied before that, must keep the original text.
  visit_value_node_refs_mut(source, swap);
  EXPECT_EQ(to_json(source, json::Style::Compact), want);
  EXPECT_EQ(to_json(other, json::Style::Compact), text);
}

TEST(VocabularyRoundTrip, RewritingACopyOrItsSourceLeavesTheOther) {
  Generator gen(20250101);
  for (int i = 0; i < 300; ++i) {
    expect_rewrites_stay_apart(gen.expression(5), read_expression);
    expect_rewrites_stay_apart(gen.condition(3), read_condition);
    // Any failure, not only a fatal one, ends the loop.
    if (HasFailure()) return;
  }
}

}  // namespace
}  // namespace voram_client
