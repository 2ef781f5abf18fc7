/*
 * Builds expression trees for the DSL as thin constructors over the expression variants. Several
 * helpers take a leading argument plus a list and join them into one vector, so callers can never
 * pass an empty set of inputs. Each function takes its arguments by value and moves them into the
 * node it returns.
 */
#include "voram_client/dsl/expr.hpp"

#include <string>

namespace voram_client::dsl::expr {

namespace ve = voram_client::expr;

Expression col(std::string_view name) {
  // Only the column is set; the node name is left default.
  return ve::Value{literal::Node{ValueNodeRef(NodeName(), ColumnName(name))}};
}

Expression over_with_options(Expression input, std::optional<std::vector<Expression>> partition_by,
                             std::optional<std::pair<std::vector<Expression>, SortOptions>> order_by,
                             WindowMapping options) {
  return ve::Over{std::move(input), std::move(partition_by), std::move(order_by), options};
}

// concat_with_sep(a, "-", false, {b, c}) builds the list [a, b, c] joined by "-".
Expression concat_with_sep(Expression first, std::string_view separator, bool ignore_nulls,
                           std::vector<Expression> rest) {
  std::vector<Expression> all;
  all.reserve(rest.size() + 1);
  all.push_back(std::move(first));
  for (Expression& e : rest) all.push_back(std::move(e));
  return concat_expressions_with_sep(std::move(all), separator, ignore_nulls);
}

Expression concat_expressions_with_sep(std::vector<Expression> expressions, std::string_view separator,
                                       bool ignore_nulls) {
  // The separator is copied into an owned string, since the view may not outlive the expression.
  return ve::StringConcat{std::move(expressions), std::string(separator), ignore_nulls};
}

Expression coalesce(Expression first, std::vector<Expression> fallbacks) {
  // first always leads, followed by the fallbacks in their given order.
  std::vector<Expression> all;
  all.reserve(fallbacks.size() + 1);
  all.push_back(std::move(first));
  for (Expression& e : fallbacks) all.push_back(std::move(e));
  return ve::Coalesce{std::move(all)};
}

Expression min(Expression input) {
  // The flag is passed as false for every min built here.
  return ve::AggExpression{agg_expr::Min{std::move(input), false}};
}

Expression rank(Expression input, RankMethod method, bool descending, std::optional<std::uint64_t> seed) {
  // The seed, when present, is stored as given with the rank options.
  return ve::MathFn{math_fn::Rank{std::move(input), RankOptions{method, descending}, seed}};
}

// Wraps one condition in a list for APIs that take several.
std::vector<Condition> condition_list(Condition condition) {
  std::vector<Condition> out;
  out.push_back(std::move(condition));
  return out;
}

}  // namespace voram_client::dsl::expr
