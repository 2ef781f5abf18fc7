// The class Expression: its methods, operators and comparisons.
#include "expressions.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "binding/entry.hpp"
#include "expressions_values.hpp"
#include "voram_client/dsl/expr.hpp"
#include "voram_py_core/expression_rules.hpp"

namespace voram_py {

using vpy::PyResult;
using vpy::Ref;
using voram_client::Condition;
using voram_client::Expression;

namespace {

namespace vc = voram_client;
namespace ve = voram_client::expr;

using Expr = vpy::PyClass<PyExpression>;
using ExpressionArg = vpy::CopyOf<PyExpression>;

// These four wrap a built node as one alternative of the Expression variant. `held` puts a
// Condition inside an Expression, so boolean tests such as is_null, contains or `a < b` come back
// as Expression objects that can still be combined like any other expression.
Expression agg(vc::AggExpression a) { return ve::AggExpression{std::move(a)}; }
Expression math(vc::MathFn f) { return ve::MathFn{std::move(f)}; }
Expression string_fn(vc::StringFn f) { return ve::StringFn{std::move(f)}; }
Expression held(Condition c) { return ve::Condition{std::move(c)}; }

// Moves the plan value out of each converted argument and keeps the order, so the list `[col("a"),
// col("b")]` gives two expressions, first a, then b. The argument vector is consumed and must not
// be read afterwards.
std::vector<Expression> values_of(std::vector<PyExpression> objects) {
  std::vector<Expression> out;
  out.reserve(objects.size());
  for (PyExpression& o : objects) out.push_back(std::move(o.value));
  return out;
}

// An argument with a default: the default when omitted, else converted as T.
template <class T, std::size_t N, class D>
auto arg_or(const vpy::Bound<N>& args, std::size_t i, D fallback) -> decltype(args.template get<T>(i)) {
  // An omitted optional argument shows up as a null raw slot, and the fallback is returned without
  // any conversion. A given argument, even one set to None, goes through `get<T>`. The return type
  // is copied from `get<T>`, so the fallback is turned into the same result type that `VPY_TRY`
  // unwraps.
  if (args.raw(i) == nullptr) return fallback;
  return args.template get<T>(i);
}

// ---------------------------------------------------------------------------------------------
// Methods. Each one reads the receiver under a shared borrow, converts its arguments, then
// builds the new plan value around a copy of the receiver's.

// A method without parameters: Build(copy of the receiver).
template <auto Build>
PyResult<Ref> derive(PyObject* self) {
  // This takes an owned copy through `Expr::copy`, not a shared borrow, so that `Build` can take
  // the value by move. An object that is not an Expression fails here, and the error propagates.
  PyExpression e = VPY_TRY(Expr::copy(self));
  return wrap(Build(std::move(e.value)));
}

// A method with one Expression parameter: build(copy of the receiver, copy of the argument).
template <class Build>
PyResult<Ref> derive_with(PyObject* self, const vpy::CallArgs& call, const vpy::Params<1>& params, Build build) {
  // Arguments are bound before the receiver is read. A wrong argument count or keyword is
  // therefore reported before anything else is checked.
  auto args = VPY_TRY(params.bind(call));
  auto receiver = VPY_TRY(Expr::shared(self));
  PyExpression other = VPY_TRY(args.get<ExpressionArg>(0));
  // `build` takes both operands by value. The receiver's value is copied when passed, and the
  // argument's copy is moved in. The receiver object itself is left unchanged.
  return wrap(build(receiver->value, std::move(other.value)));
}

// is_null and is_null_condition build the same IsEmpty test. The first holds it inside an
// Expression, and the second returns it as a Condition for the `*_condition` family.
Expression is_null(Expression e) { return held(vc::cond::IsEmpty{std::move(e)}); }
Condition is_null_condition(Expression e) { return vc::cond::IsEmpty{std::move(e)}; }
Expression sum(Expression e) { return agg(vc::agg_expr::Sum{std::move(e)}); }
Expression count(Expression e) { return agg(vc::agg_expr::Count{std::move(e), false}); }
Expression mean(Expression e) { return agg(vc::agg_expr::Mean{std::move(e)}); }
Expression median(Expression e) { return agg(vc::agg_expr::Median{std::move(e)}); }
// Unlike its neighbours, min is built by the dsl helper rather than by wrapping an aggregation
// node here.
Expression min(Expression e) { return vc::dsl::expr::min(std::move(e)); }
Expression max(Expression e) { return agg(vc::agg_expr::Max{std::move(e), false}); }
Expression abs(Expression e) { return math(vc::math_fn::Abs{std::move(e)}); }
Expression std_dev(Expression e) { return agg(vc::agg_expr::StandardDeviation{std::move(e), 1}); }
Expression var(Expression e) { return agg(vc::agg_expr::Variance{std::move(e), 1}); }
Expression n_unique(Expression e) { return agg(vc::agg_expr::NUnique{std::move(e)}); }
// null is not an aggregation: it wraps the receiver directly in a Null node.
Expression null(Expression e) { return ve::Null{std::move(e)}; }
Expression first(Expression e) { return agg(vc::agg_expr::First{std::move(e)}); }
Expression last(Expression e) { return agg(vc::agg_expr::Last{std::move(e)}); }
Expression product(Expression e) { return agg(vc::agg_expr::Product{std::move(e)}); }
Expression uppercase(Expression e) { return string_fn(vc::string_fn::Uppercase{std::move(e)}); }
Expression lowercase(Expression e) { return string_fn(vc::string_fn::Lowercase{std::move(e)}); }

// `round(2)` binds decimals to 2 and builds Round with the rounding mode fixed to
// HalfAwayFromZero. No parameter lets a caller choose another mode.
PyResult<Ref> round(PyObject* self, const vpy::CallArgs& call) {
  static constexpr vpy::Params<1> params{"Expression.round()", {"decimals"}};
  auto args = VPY_TRY(params.bind(call));
  auto receiver = VPY_TRY(Expr::shared(self));
  // The argument must convert to an unsigned 32-bit count. A value that does not convert raises
  // before any node is built.
  auto decimals = VPY_TRY(args.get<std::uint32_t>(0));
  return wrap(ve::Round{receiver->value, decimals, vc::RoundMode::HalfAwayFromZero});
}

// Every entry of `others` is kept in the given order after the receiver. For example,
// `col("m").coalesce([col("o"), lit_str("x")])` passes a fallback list of two expressions.
PyResult<Ref> coalesce(PyObject* self, const vpy::CallArgs& call) {
  static constexpr vpy::Params<1> params{"Expression.coalesce()", {"others"}};
  auto args = VPY_TRY(params.bind(call));
  auto receiver = VPY_TRY(Expr::shared(self));
  // A sequence of expressions first; failing that, one expression, whose error is the one shown.
  std::vector<Expression> fallbacks;
  // `attempt` returns an empty optional rather than raising. A failed list conversion leaves no
  // error behind, so the single-expression conversion below still runs with a clean error state.
  if (auto list = attempt<std::vector<ExpressionArg>>(args.raw(0))) {
    fallbacks = values_of(std::move(*list));
  } else {
    // This path is reached for anything that is not a sequence of expressions. If this conversion
    // fails too, its error is the one raised. Passing `5`, for example, reports that 5 is not an
    // Expression rather than that it is not a list.
    PyExpression single = VPY_TRY(args.get<ExpressionArg>(0));
    fallbacks.push_back(std::move(single.value));
  }
  return wrap(vc::dsl::expr::coalesce(receiver->value, std::move(fallbacks)));
}

// This is shared by contains, starts_with and ends_with. The argument here is plain text, not an
// Expression, so `col("a").contains(col("b"))` fails at the string conversion.
template <class Test>
PyResult<Ref> text_test(PyObject* self, const vpy::CallArgs& call, const vpy::Params<1>& params) {
  auto args = VPY_TRY(params.bind(call));
  auto receiver = VPY_TRY(Expr::shared(self));
  auto text = VPY_TRY(args.get<std::string_view>(0));
  // The text is copied into a std::string because the string_view only borrows the Python string's
  // buffer, which must not be referenced by the plan value once this call returns.
  return wrap(held(Test{receiver->value, std::string(text), false}));
}

// Each of these three methods declares its own static parameter list, so the name reported in
// errors matches the method the user called.
PyResult<Ref> contains(PyObject* self, const vpy::CallArgs& call) {
  static constexpr vpy::Params<1> params{"Expression.contains()", {"other"}};
  return text_test<vc::cond::Contains>(self, call, params);
}

PyResult<Ref> starts_with(PyObject* self, const vpy::CallArgs& call) {
  static constexpr vpy::Params<1> params{"Expression.starts_with()", {"other"}};
  return text_test<vc::cond::StartsWith>(self, call, params);
}

PyResult<Ref> ends_with(PyObject* self, const vpy::CallArgs& call) {
  static constexpr vpy::Params<1> params{"Expression.ends_with()", {"other"}};
  return text_test<vc::cond::EndsWith>(self, call, params);
}

// A string function of the receiver and one Expression argument.
template <class Fn>
PyResult<Ref> string_fn_with(PyObject* self, const vpy::CallArgs& call, const vpy::Params<1>& params) {
  // Unlike text_test, the second operand is an Expression. This means `zfill` takes its length as
  // an expression, for example `col("id").zfill(lit_int(5))`, and `strip_prefix` takes its prefix
  // as one.
  return derive_with(self, call, params,
                     [](Expression e, Expression arg) { return string_fn(Fn{std::move(e), std::move(arg)}); });
}

PyResult<Ref> zfill(PyObject* self, const vpy::CallArgs& call) {
  static constexpr vpy::Params<1> params{"Expression.zfill()", {"len"}};
  return string_fn_with<vc::string_fn::Zfill>(self, call, params);
}

PyResult<Ref> strip_chars(PyObject* self, const vpy::CallArgs& call) {
  static constexpr vpy::Params<1> params{"Expression.strip_chars()", {"chars"}};
  return string_fn_with<vc::string_fn::StripChars>(self, call, params);
}

PyResult<Ref> strip_chars_end(PyObject* self, const vpy::CallArgs& call) {
  static constexpr vpy::Params<1> params{"Expression.strip_chars_end()", {"chars"}};
  return string_fn_with<vc::string_fn::StripCharsEnd>(self, call, params);
}

PyResult<Ref> strip_chars_start(PyObject* self, const vpy::CallArgs& call) {
  static constexpr vpy::Params<1> params{"Expression.strip_chars_start()", {"chars"}};
  return string_fn_with<vc::string_fn::StripCharsStart>(self, call, params);
}

PyResult<Ref> strip_prefix(PyObject* self, const vpy::CallArgs& call) {
  static constexpr vpy::Params<1> params{"Expression.strip_prefix()", {"prefix"}};
  return string_fn_with<vc::string_fn::StripPrefix>(self, call, params);
}

PyResult<Ref> strip_suffix(PyObject* self, const vpy::CallArgs& call) {
  static constexpr vpy::Params<1> params{"Expression.strip_suffix()", {"suffix"}};
  return string_fn_with<vc::string_fn::StripSuffix>(self, call, params);
}

// The three replacements: `n` fixed (replace, replace_all) or taken from a fourth parameter.
template <std::size_t N>
PyResult<Ref> replace_with(PyObject* self, const vpy::CallArgs& call, const vpy::Params<N>& params,
                           std::optional<std::int64_t> n) {
  // The first three arguments are the same for all three methods: pattern and value as
  // Expressions, and literal as a bool.
  auto args = VPY_TRY(params.bind(call));
  auto receiver = VPY_TRY(Expr::shared(self));
  PyExpression pattern = VPY_TRY(args.template get<ExpressionArg>(0));
  PyExpression value = VPY_TRY(args.template get<ExpressionArg>(1));
  bool literal = VPY_TRY(args.template get<bool>(2));
  // Only the four-parameter form reads `n`, and it reads it as an optional, so `n=None` becomes
  // nullopt. That call builds the same ReplaceN node as replace_all, which passes nullopt. The
  // three-parameter forms keep the `n` they were given.
  if constexpr (N == 4) n = VPY_TRY(args.template get<std::optional<std::int64_t>>(3));
  return wrap(string_fn(
      vc::string_fn::ReplaceN{receiver->value, std::move(pattern.value), std::move(value.value), literal, n}));
}

PyResult<Ref> replace(PyObject* self, const vpy::CallArgs& call) {
  static constexpr vpy::Params<3> params{"Expression.replace()", {"pattern", "value", "literal"}};
  // replace fixes `n` to 1, so only a single occurrence is requested.
  return replace_with(self, call, params, 1);
}

PyResult<Ref> replace_n(PyObject* self, const vpy::CallArgs& call) {
  static constexpr vpy::Params<4> params{"Expression.replace_n()", {"pattern", "value", "literal", "n"}};
  // The nullopt passed here is always overwritten by the fourth argument in replace_with.
  return replace_with(self, call, params, std::nullopt);
}

PyResult<Ref> replace_all(PyObject* self, const vpy::CallArgs& call) {
  static constexpr vpy::Params<3> params{"Expression.replace_all()", {"pattern", "value", "literal"}};
  return replace_with(self, call, params, std::nullopt);
}

// The condition methods hand their comparison back as a Condition object.
template <class Comparison>
PyResult<Ref> comparison_condition(PyObject* self, const vpy::CallArgs& call, const vpy::Params<1>& params) {
  // The lambda's declared return type converts the comparison into a Condition. This makes the
  // result a Condition object rather than an Expression holding one, which is the difference from
  // the `<`, `<=`, `>` and `>=` operators.
  return derive_with(self, call, params,
                     [](Expression a, Expression b) -> Condition { return Comparison{std::move(a), std::move(b)}; });
}

PyResult<Ref> eq_condition(PyObject* self, const vpy::CallArgs& call) {
  static constexpr vpy::Params<1> params{"Expression.eq_condition()", {"other"}};
  // Equality is written out rather than going through comparison_condition because Equals takes a
  // third field, here false, that the other comparison nodes lack.
  return derive_with(self, call, params, [](Expression a, Expression b) -> Condition {
    return vc::cond::Equals{std::move(a), std::move(b), false};
  });
}

PyResult<Ref> lt_condition(PyObject* self, const vpy::CallArgs& call) {
  static constexpr vpy::Params<1> params{"Expression.lt_condition()", {"other"}};
  return comparison_condition<vc::cond::Less>(self, call, params);
}

PyResult<Ref> le_condition(PyObject* self, const vpy::CallArgs& call) {
  static constexpr vpy::Params<1> params{"Expression.le_condition()", {"other"}};
  return comparison_condition<vc::cond::LessOrEqual>(self, call, params);
}

PyResult<Ref> gt_condition(PyObject* self, const vpy::CallArgs& call) {
  static constexpr vpy::Params<1> params{"Expression.gt_condition()", {"other"}};
  return comparison_condition<vc::cond::Greater>(self, call, params);
}

PyResult<Ref> ge_condition(PyObject* self, const vpy::CallArgs& call) {
  static constexpr vpy::Params<1> params{"Expression.ge_condition()", {"other"}};
  return comparison_condition<vc::cond::GreaterOrEqual>(self, call, params);
}

PyResult<Ref> rank(PyObject* self, const vpy::CallArgs& call) {
  static constexpr vpy::Params<3> params{"Expression.rank()", {"method", "descending", "seed"}, 0};
  auto args = VPY_TRY(params.bind(call));
  auto receiver = VPY_TRY(Expr::shared(self));
  // With method omitted, the text is "average". A method passed as None is not omitted, so it goes
  // through the string conversion and fails there.
  std::string_view method_text = VPY_TRY(arg_or<std::string_view>(args, 0, std::string_view("average")));
  bool descending = VPY_TRY(arg_or<bool>(args, 1, false));
  // A seed of None or no seed gives nullopt. The seed is read whatever the method is, and it is
  // not checked against the method.
  auto seed = VPY_TRY(args.get<std::optional<std::uint64_t>>(2));
  // The method name is looked up after all arguments convert. An unknown name raises ValueError
  // with the core library's message, and no node is built.
  auto method = voram_py_core::rank_method_named(method_text);
  if (!method) return vpy::raise(PyExc_ValueError, voram_py_core::invalid_rank_method_message(method_text));
  return wrap(vc::dsl::expr::rank(receiver->value, *method, descending, seed));
}

PyResult<Ref> sort(PyObject* self, const vpy::CallArgs& call) {
  static constexpr vpy::Params<3> params{"Expression.sort()", {"descending", "nulls_last", "maintain_order"}, 0};
  auto args = VPY_TRY(params.bind(call));
  auto receiver = VPY_TRY(Expr::shared(self));
  // The options start default-constructed, and each flag is then set from its argument, false when
  // omitted.
  vc::SortOptions options;
  options.descending = VPY_TRY(arg_or<bool>(args, 0, false));
  options.nulls_last = VPY_TRY(arg_or<bool>(args, 1, false));
  options.maintain_order = VPY_TRY(arg_or<bool>(args, 2, false));
  return wrap(ve::Sort{receiver->value, options});
}

PyResult<Ref> over(PyObject* self, const vpy::CallArgs& call) {
  static constexpr vpy::Params<5> params{
      "Expression.over()", {"partition_by", "order_by", "order_descending", "order_nulls_last", "mapping"}, 0};
  using ExpressionList = std::optional<std::vector<ExpressionArg>>;
  auto args = VPY_TRY(params.bind(call));
  auto receiver = VPY_TRY(Expr::shared(self));
  // None or omission yields nullopt for either list. Otherwise, each element must be an
  // Expression, and the first one that is not raises.
  auto partition_objects = VPY_TRY(args.get<ExpressionList>(0));
  auto order_objects = VPY_TRY(args.get<ExpressionList>(1));
  // Only descending and nulls_last are set from arguments. maintain_order keeps the SortOptions
  // default, because over has no parameter for it.
  vc::SortOptions order_options;
  order_options.descending = VPY_TRY(arg_or<bool>(args, 2, false));
  order_options.nulls_last = VPY_TRY(arg_or<bool>(args, 3, false));
  std::string_view mapping_text = VPY_TRY(arg_or<std::string_view>(args, 4, std::string_view("groups_to_rows")));
  // An unknown mapping name raises ValueError before the partition and order lists are moved into
  // plan values.
  auto mapping = voram_py_core::window_mapping_named(mapping_text);
  if (!mapping) return vpy::raise(PyExc_ValueError, voram_py_core::invalid_window_mapping_message(mapping_text));

  // The absence of a partition list is passed on as nullopt, not as an empty list, so the two
  // cases stay distinct for over_with_options.
  std::optional<std::vector<Expression>> partition_by;
  if (partition_objects) partition_by = values_of(std::move(*partition_objects));
  std::optional<std::pair<std::vector<Expression>, vc::SortOptions>> order_by;
  // The sort flags travel only with an order list. If order_by is None, order_descending and
  // order_nulls_last are read but dropped.
  if (order_objects) order_by.emplace(values_of(std::move(*order_objects)), order_options);
  return wrap(vc::dsl::expr::over_with_options(receiver->value, std::move(partition_by), std::move(order_by),
                                               *mapping));
}

// ---------------------------------------------------------------------------------------------
// Operators. A two-operand slot answers NotImplemented unless both operands are Expressions, so
// that Python raises its own TypeError (or compares identities, for == and !=).

Ref not_implemented() { return Ref::borrow(Py_NotImplemented); }

// Only the left operand must be an Expression object. Both are then converted by
// `attempt_expression`, and either conversion failing yields nullopt, which the slots turn into
// NotImplemented, not an error.
std::optional<std::pair<Expression, Expression>> operands(PyObject* a, PyObject* b) {
  if (!Expr::check(a)) return std::nullopt;
  auto left = attempt_expression(a);
  if (!left) return std::nullopt;
  auto right = attempt_expression(b);
  if (!right) return std::nullopt;
  return std::pair{std::move(*left), std::move(*right)};
}

// One instantiation per operator. For example, `col("a") + col("b")` builds BinaryExpression{Add,
// a, b} with the operands in written order.
template <vc::BinaryOperator Op>
PyResult<Ref> arithmetic(PyObject* a, PyObject* b) {
  auto both = operands(a, b);
  if (!both) return not_implemented();
  return wrap(ve::BinaryExpression{Op, std::move(both->first), std::move(both->second)});
}

// Both sides are turned into conditions first, so `(col("a") > lit_int(1)) & col("flag")` becomes
// And over the comparison and the condition made from `col("flag")`. The junction is then held as
// an Expression again, so it can be chained further.
template <class Junction>
PyResult<Ref> junction(PyObject* a, PyObject* b) {
  auto both = operands(a, b);
  if (!both) return not_implemented();
  std::vector<Condition> conditions;
  conditions.reserve(2);
  conditions.push_back(voram_py_core::expression_to_condition(std::move(both->first)));
  conditions.push_back(voram_py_core::expression_to_condition(std::move(both->second)));
  return wrap(held(Junction{std::move(conditions)}));
}

// `~e` converts the receiver to a condition and negates it with Not. The result is an Expression
// holding that Not.
PyResult<Ref> invert(PyObject* self) {
  PyExpression e = VPY_TRY(Expr::copy(self));
  return wrap(held(vc::cond::Not{voram_py_core::expression_to_condition(std::move(e.value))}));
}

// Each of Python's six comparison codes maps to one condition node. There is no not-equal node, so
// `!=` is built as Not over Equals.
Condition comparison(int op, Expression a, Expression b) {
  switch (op) {
    case Py_LT: return vc::cond::Less{std::move(a), std::move(b)};
    case Py_LE: return vc::cond::LessOrEqual{std::move(a), std::move(b)};
    case Py_EQ: return vc::cond::Equals{std::move(a), std::move(b), false};
    case Py_NE: return vc::cond::Not{Condition(vc::cond::Equals{std::move(a), std::move(b), false})};
    case Py_GT: return vc::cond::Greater{std::move(a), std::move(b)};
    case Py_GE: return vc::cond::GreaterOrEqual{std::move(a), std::move(b)};
    // Python passes only the six codes above to a rich comparison slot, so this branch stops the
    // process instead of returning a value.
    default: vpy::panic("invalid compareop");
  }
}

// The result is an Expression holding a condition, not a bool, so `col("a") == col("b")` builds a
// plan value instead of comparing the objects. When the Expression is on the right, Python first
// asks the left operand's type and then retries here with the operands swapped and the operator
// mirrored.
PyResult<Ref> richcompare(PyObject* a, PyObject* b, int op) {
  auto both = operands(a, b);
  if (!both) return not_implemented();
  return wrap(held(comparison(op, std::move(both->first), std::move(both->second))));
}

// ---------------------------------------------------------------------------------------------
// The class

PyMethodDef methods[] = {
    VPY_NOARGS("is_null", derive<is_null>, "is_null($self)\n--\n\nTrue if the value is null or empty"),
    VPY_NOARGS("sum", derive<sum>, "sum($self)\n--\n\nSum aggregation"),
    VPY_NOARGS("count", derive<count>, "count($self)\n--\n\nCount aggregation"),
    VPY_NOARGS("mean", derive<mean>, "mean($self)\n--\n\nAverage aggregation"),
    VPY_NOARGS("median", derive<median>, "median($self)\n--\n\nMedian aggregation"),
    VPY_NOARGS("min", derive<min>, "min($self)\n--\n\nMinimum aggregation"),
    VPY_NOARGS("max", derive<max>, "max($self)\n--\n\nMaximum aggregation"),
    VPY_NOARGS("abs", derive<abs>, "abs($self)\n--\n\nCalculate absolute value"),
    VPY_NOARGS("std", derive<std_dev>, "std($self)\n--\n\nStandard deviation aggregation"),
    VPY_NOARGS("var", derive<var>, "var($self)\n--\n\nVariance aggregation"),
    VPY_NOARGS("n_unique", derive<n_unique>,
               "n_unique($self)\n--\n\nReturns the number of unique (distinct) values"),
    VPY_NOARGS("null", derive<null>,
               "null($self)\n--\n\nConverts all values to null while preserving the datatype"),
    VPY_NOARGS("first", derive<first>, "first($self)\n--\n\nFirst value in group"),
    VPY_NOARGS("last", derive<last>, "last($self)\n--\n\nLast value in group"),
    VPY_NOARGS("product", derive<product>, "product($self)\n--\n\nProduct of values"),
    VPY_FASTCALL("round", round, "round($self, decimals)\n--\n\nRound to the specified number of decimal places"),
    VPY_FASTCALL("coalesce", coalesce,
                 "coalesce($self, others)\n--\n\n"
                 "Returns the first non-null value from the given expressions.\n"
                 "\n"
                 "# Arguments\n"
                 "* `others` - A single fallback expression or a list of fallback expressions to check in order\n"
                 "\n"
                 "# Examples\n"
                 "```python\n"
                 "col(\"nickname\").coalesce(col(\"name\"))\n"
                 "col(\"mobile\").coalesce([col(\"office\"), lit_str(\"unknown\")])\n"
                 "```"),
    VPY_FASTCALL("contains", contains, "contains($self, other)\n--\n\nCheck if string contains substring"),
    VPY_FASTCALL("starts_with", starts_with,
                 "starts_with($self, other)\n--\n\nCheck if string starts with substring"),
    VPY_FASTCALL("ends_with", ends_with, "ends_with($self, other)\n--\n\nCheck if string ends with substring"),
    VPY_FASTCALL("zfill", zfill,
                 "zfill($self, len)\n--\n\nPad string with leading zeros to reach specified length"),
    VPY_NOARGS("uppercase", derive<uppercase>, "uppercase($self)\n--\n\nConvert string to uppercase"),
    VPY_NOARGS("lowercase", derive<lowercase>, "lowercase($self)\n--\n\nConvert string to lowercase"),
    VPY_FASTCALL("replace", replace,
                 "replace($self, pattern, value, literal)\n--\n\n"
                 "Replace the first occurrence of a pattern with a value"),
    VPY_FASTCALL("replace_n", replace_n,
                 "replace_n($self, pattern, value, literal, n)\n--\n\n"
                 "Replace n occurrences of a pattern with a value"),
    VPY_FASTCALL("replace_all", replace_all,
                 "replace_all($self, pattern, value, literal)\n--\n\n"
                 "Replace all occurrences of a pattern with a value"),
    VPY_FASTCALL("strip_chars", strip_chars,
                 "strip_chars($self, chars)\n--\n\n"
                 "Remove leading and trailing occurrences of specified characters"),
    VPY_FASTCALL("strip_chars_end", strip_chars_end,
                 "strip_chars_end($self, chars)\n--\n\nRemove trailing occurrences of specified characters"),
    VPY_FASTCALL("strip_chars_start", strip_chars_start,
                 "strip_chars_start($self, chars)\n--\n\nRemove leading occurrences of specified characters"),
    VPY_FASTCALL("strip_prefix", strip_prefix,
                 "strip_prefix($self, prefix)\n--\n\nRemove an exact substring prefix if present"),
    VPY_FASTCALL("strip_suffix", strip_suffix,
                 "strip_suffix($self, suffix)\n--\n\nRemove an exact substring suffix if present"),
    VPY_FASTCALL("eq_condition", eq_condition,
                 "eq_condition($self, other)\n--\n\nCreates an equality condition (for use with when())"),
    VPY_FASTCALL("lt_condition", lt_condition,
                 "lt_condition($self, other)\n--\n\nCreates a less than condition (for use with when())"),
    VPY_FASTCALL("le_condition", le_condition,
                 "le_condition($self, other)\n--\n\n"
                 "Creates a less than or equal condition (for use with when())"),
    VPY_FASTCALL("gt_condition", gt_condition,
                 "gt_condition($self, other)\n--\n\nCreates a greater than condition (for use with when())"),
    VPY_FASTCALL("ge_condition", ge_condition,
                 "ge_condition($self, other)\n--\n\n"
                 "Creates a greater than or equal condition (for use with when())"),
    VPY_NOARGS("is_null_condition", derive<is_null_condition>,
               "is_null_condition($self)\n--\n\nTrue if the value is null or empty"),
    VPY_FASTCALL("rank", rank,
                 "rank($self, method=\"average\", descending=False, seed=None)\n--\n\n"
                 "Rank values with flexible options\n"
                 "\n"
                 "# Arguments\n"
                 "* `method` - The ranking method: \"average\", \"min\", \"max\", \"dense\", \"ordinal\" or "
                 "\"random\", in any letter case (default: \"average\")\n"
                 "* `descending` - Rank from the largest value down (default: False)\n"
                 "* `seed` - Seed for the \"random\" method (default: None)\n"
                 "\n"
                 "# Examples\n"
                 "```python\n"
                 "col(\"score\").rank()\n"
                 "col(\"score\").rank(method=\"dense\", descending=True)\n"
                 "col(\"score\").rank(\"random\", seed=42)\n"
                 "```"),
    VPY_FASTCALL("sort", sort,
                 "sort($self, descending=False, nulls_last=False, maintain_order=False)\n--\n\n"
                 "Sort expression with flexible options\n"
                 "\n"
                 "# Arguments\n"
                 "* `descending` - Sort from the largest value down (default: False)\n"
                 "* `nulls_last` - Place null values after all others (default: False)\n"
                 "* `maintain_order` - Keep the original order of equal values (default: False)\n"
                 "\n"
                 "# Examples\n"
                 "```python\n"
                 "col(\"price\").sort()\n"
                 "col(\"price\").sort(descending=True, nulls_last=True)\n"
                 "```"),
    VPY_FASTCALL("over", over,
                 "over($self, partition_by=None, order_by=None, order_descending=False, order_nulls_last=False, "
                 "mapping=\"groups_to_rows\")\n--\n\n"
                 "Apply a window function over partitions with optional ordering\n"
                 "\n"
                 "# Arguments\n"
                 "* `partition_by` - Expressions whose values form the partitions (default: None, one "
                 "partition)\n"
                 "* `order_by` - Expressions that order the rows within each partition (default: None, no "
                 "ordering)\n"
                 "* `order_descending` - Order the rows from the largest value down (default: False)\n"
                 "* `order_nulls_last` - Place null values last in the ordering (default: False)\n"
                 "* `mapping` - How results map back to rows: \"groups_to_rows\" or \"explode\" (default: "
                 "\"groups_to_rows\")\n"
                 "\n"
                 "# Examples\n"
                 "```python\n"
                 "col(\"amount\").sum().over([col(\"region\")])\n"
                 "col(\"amount\").rank().over([col(\"region\")], order_by=[col(\"day\")], order_descending=True)\n"
                 "```"),
    {nullptr, nullptr, 0, nullptr},
};

// Only these eight slots are filled: four arithmetic operators, `&`, `|`, `~` and rich comparison.
// Every other operator falls back to Python's own behaviour for the type.
const PyType_Slot slots[] = {
    VPY_SLOT(Py_nb_add, &vpy::binary_slot<arithmetic<vc::BinaryOperator::Add>>),
    VPY_SLOT(Py_nb_subtract, &vpy::binary_slot<arithmetic<vc::BinaryOperator::Subtract>>),
    VPY_SLOT(Py_nb_multiply, &vpy::binary_slot<arithmetic<vc::BinaryOperator::Multiply>>),
    VPY_SLOT(Py_nb_true_divide, &vpy::binary_slot<arithmetic<vc::BinaryOperator::Divide>>),
    VPY_SLOT(Py_nb_and, &vpy::binary_slot<junction<vc::cond::And>>),
    VPY_SLOT(Py_nb_or, &vpy::binary_slot<junction<vc::cond::Or>>),
    VPY_SLOT(Py_nb_invert, &vpy::unary_slot<invert>),
    VPY_SLOT(Py_tp_richcompare, &vpy::richcompare_slot<richcompare>),
};

}  // namespace

const vpy::ClassDef& PyExpression::class_def() {
  // The definition is built once, on the first call, and returned by reference for the rest of the
  // process. It points into the `methods` and `slots` arrays above, which must therefore stay at
  // namespace scope.
  static const vpy::ClassDef def{
      .name = "Expression",
      .doc = "Python wrapper for expressions with full operation support",
      .methods = methods,
      .slots = slots,
  };
  return def;
}

}  // namespace voram_py
