/*
 * Checks the dsl expression constructors by the JSON each one serialises to. `col` yields a node
 * reference with no node name. The window, concat, coalesce, min and rank builders each give one
 * fixed JSON shape, and `condition_list` wraps a single condition. Every check goes through
 * `json_of`, which writes the value with a fresh json::Writer and takes its text.
 */
#include <gtest/gtest.h>

#include <string>

#include "node_fixtures.hpp"
#include "voram_client/dsl/expr.hpp"

namespace voram_client::dsl {
namespace {

using testing::col;
using testing::int_lit;

// Works for any type that has a write_json overload; take is called on the moved writer, which
// gives up its text.
template <class T>
std::string json_of(const T& value) {
  json::Writer w;
  write_json(w, value);
  return std::move(w).take();
}

TEST(ExprConstructors, ColumnOfTheCurrentTableNamesNoNode) {
  // A column of the current table serialises as a bare column name, not as the [node, column] pair
  // that the fixture col(t, x) gives in the last test.
  const Expression c = expr::col("price");
  const auto& ref = std::get<literal::Node>(std::get<voram_client::expr::Value>(c).value).column;
  EXPECT_TRUE(ref.node.empty());
  EXPECT_EQ(ref.column.view(), "price");
  EXPECT_EQ(json_of(c), R"({"Value":{"Node":"price"}})");

  // An empty column name is kept as empty rather than refused.
  const Expression e = expr::col("");
  const auto& empty = std::get<literal::Node>(std::get<voram_client::expr::Value>(e).value).column;
  EXPECT_TRUE(empty.node.empty());
  EXPECT_TRUE(empty.column.empty());
}

TEST(ExprConstructors, JsonForms) {
  struct Case {
    const char* what;
    Expression made;
    const char* json;
  };
  // Each vector is moved into exactly one case below, so none is read after the cases array is
  // built.
  std::vector<Expression> partition;
  partition.push_back(expr::col("g"));
  std::vector<Expression> order;
  order.push_back(expr::col("o"));
  std::vector<Expression> rest;
  rest.push_back(expr::col("b"));
  std::vector<Expression> list;
  list.push_back(expr::col("x"));
  list.push_back(expr::col("y"));
  std::vector<Expression> fallbacks;
  fallbacks.push_back(int_lit(0));

  // With nullopt lists, partition_by and order_by come out as JSON null. Otherwise order_by is a
  // two-element array: the expression list, then the sort options. concat_with_sep writes its
  // first expression ahead of the rest list, and coalesce likewise puts its input before the
  // fallbacks, even when the fallbacks are empty.
  Case cases[] = {
      {"window without lists", expr::over_with_options(expr::col("a"), std::nullopt, std::nullopt, WindowMapping::GroupsToRows),
       R"({"Over":{"input":{"Value":{"Node":"a"}},"partition_by":null,"order_by":null,"options":"GroupsToRows"}})"},
      {"window with lists",
       expr::over_with_options(Expression(voram_client::expr::RowNumber{1}), std::move(partition),
                               std::make_pair(std::move(order), SortOptions{true, false, true}), WindowMapping::Explode),
       R"({"Over":{"input":{"RowNumber":{"offset":1}},"partition_by":[{"Value":{"Node":"g"}}],)"
       R"("order_by":[[{"Value":{"Node":"o"}}],{"descending":true,"nulls_last":false,"maintain_order":true}],"options":"Explode"}})"},
      {"concat of one", expr::concat_with_sep(expr::col("a"), ".", false, {}),
       R"({"StringConcat":{"expressions":[{"Value":{"Node":"a"}}],"separator":".","ignore_nulls":false}})"},
      {"concat of two", expr::concat_with_sep(expr::col("a"), "", true, std::move(rest)),
       R"({"StringConcat":{"expressions":[{"Value":{"Node":"a"}},{"Value":{"Node":"b"}}],"separator":"","ignore_nulls":true}})"},
      {"concat of a list", expr::concat_expressions_with_sep(std::move(list), " - ", false),
       R"({"StringConcat":{"expressions":[{"Value":{"Node":"x"}},{"Value":{"Node":"y"}}],"separator":" - ","ignore_nulls":false}})"},
      {"coalesce without fallbacks", expr::coalesce(expr::col("a"), {}), R"({"Coalesce":[{"Value":{"Node":"a"}}]})"},
      {"coalesce", expr::coalesce(expr::col("a"), std::move(fallbacks)),
       R"({"Coalesce":[{"Value":{"Node":"a"}},{"Value":{"Int":0}}]})"},
      {"min", expr::min(expr::col("a")), R"({"AggExpression":{"Min":{"input":{"Value":{"Node":"a"}},"propagate_nans":false}}})"},
      {"rank without seed", expr::rank(expr::col("a"), RankMethod::Dense, true, std::nullopt),
       R"({"MathFn":{"Rank":{"input":{"Value":{"Node":"a"}},"rank_options":{"method":"Dense","descending":true},"seed":null}}})"},
      {"rank with seed", expr::rank(expr::col("a"), RankMethod::Random, false, 7),
       R"({"MathFn":{"Rank":{"input":{"Value":{"Node":"a"}},"rank_options":{"method":"Random","descending":false},"seed":7}}})"},
  };
  // The what label names the failing case in the test output.
  for (const Case& c : cases) EXPECT_EQ(json_of(c.made), c.json) << c.what;
}

TEST(ExprConstructors, ConditionListHoldsExactlyTheCondition) {
  // condition_list returns a one-element vector holding the condition it was given.
  const std::vector<Condition> list = expr::condition_list(cond::IsEmpty{col("t", "x")});
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(json_of(list[0]), R"({"IsEmpty":{"Value":{"Node":["t","x"]}}})");
}

}  // namespace
}  // namespace voram_client::dsl
