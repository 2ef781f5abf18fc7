// The expression language of a plan: expressions, their string, math and aggregate functions,
// literal values, data types, the rounding, ranking, sorting and window options, and the
// aggregations of grouping nodes; with their JSON form.
//
// How the model is laid out:
//
// - Every tagged union is a struct deriving from `std::variant`, one alternative per variant in
//   declaration order (so `index()` is the variant number and `std::visit`, `std::get_if` and
//   `std::holds_alternative` work on it directly). Each variant is a struct named after it in a
//   namespace of its union:
//
//     union          namespace       example
//     Expression     expr::          expr::BinaryExpression{op, left, right}
//     StringFn       string_fn::     string_fn::ReplaceN{input, pattern, value, literal, n}
//     MathFn         math_fn::       math_fn::Log{input, base}
//     AggExpression  agg_expr::      agg_expr::Count{input, flag}
//     PredicateValue literal::       literal::Int{value}
//     Aggregation    aggregation::   aggregation::WeightedSum{value, weight}
//     Condition      cond::          cond::Equals{left, right, flag}   (conditions.hpp)
//
//   Named members keep their names (`operator` becomes `op`, `default` becomes `default_value`).
//   Unnamed members are named by role: a single child expression `input`, a list `expressions`
//   or `conditions`, a held value of another type `value` (`fn`, `agg`, `rule_set`, `condition`
//   where the held type is a function, an aggregate, a rule set or a condition), a column
//   reference `column`, a carried boolean `flag` and a carried 8-bit value `param`.
// - Unions whose variants carry no data are enumerations (`DataType`, `RoundMode`, ...).
// - Owned children are `SharedBox<Expression>`, lists of expressions, conditions and rules
//   `SharedList` (shared.hpp): immutable parts shared by every copy and copied on write, so
//   copying a value of any size or depth costs a few shares, and a copy still never changes
//   with its source nor its source with it. Texts are `std::string`; optional members
//   `std::optional`.
// - Default member initialisers carry the values the system's own constructors give (the flag of
//   `Count` false, the 8-bit value of `StandardDeviation` and `Variance` 1, `propagate_nans`
//   false, `round_mode` HalfAwayFromZero, `offset` 0, `Rank` by Average ascending without seed,
//   `Sort` with all options false, `Over` with GroupsToRows); aggregate initialisation that
//   leaves them out gets them.
// - Copies never recurse. Releasing the last share of a deep tree runs through
//   `stack::maybe_grow` at every shared part, so trees of any depth are released without
//   overflowing the stack; the JSON writers and readers recurse through it too.
//
// Expression and Condition are mutually recursive: this header defines `Expression`, and
// conditions.hpp (included at the end) defines `Condition`, `Rule` and `RuleSet`.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "voram_client/datetime.hpp"
#include "voram_client/json/error.hpp"
#include "voram_client/json/value.hpp"
#include "voram_client/json/writer.hpp"
#include "voram_client/names.hpp"
#include "voram_client/shared.hpp"
#include "voram_client/stack.hpp"

namespace voram_client {

namespace detail {
// Move assignment of a recursive union (Expression, Condition) from a value that may be part of
// the target itself (`e = std::move(*child_of_e)`): the old content stays alive until the
// assignment is done.
template <class Union>
void guarded_move_assign(Union& target, Union&& source) noexcept {
  if (&target == &source) return;
  Union old(std::move(target));
  target.base() = std::move(source.base());
}
}  // namespace detail

struct Expression;
struct Condition;
struct RuleSet;

// ---------------------------------------------------------------- enumerations and options

enum class DataType : std::uint8_t { Int, Float, String, Bool, Date, DateTime };
enum class RoundMode : std::uint8_t { HalfAwayFromZero, HalfToEven };
enum class WindowMapping : std::uint8_t { GroupsToRows, Explode };
enum class BinaryOperator : std::uint8_t { Add, Subtract, Multiply, Divide };
enum class RankMethod : std::uint8_t { Average, Min, Max, Dense, Ordinal, Random };

inline constexpr std::string_view kDataTypeNames[] = {"Int", "Float", "String", "Bool", "Date", "DateTime"};
inline constexpr std::string_view kRoundModeNames[] = {"HalfAwayFromZero", "HalfToEven"};
inline constexpr std::string_view kWindowMappingNames[] = {"GroupsToRows", "Explode"};
inline constexpr std::string_view kBinaryOperatorNames[] = {"Add", "Subtract", "Multiply", "Divide"};
inline constexpr std::string_view kRankMethodNames[] = {
    "Average", "Min", "Max", "Dense", "Ordinal", "Random"};

// The variant name of an enumeration value.
inline std::string_view variant_name(DataType v) { return kDataTypeNames[static_cast<std::size_t>(v)]; }
inline std::string_view variant_name(RoundMode v) { return kRoundModeNames[static_cast<std::size_t>(v)]; }
inline std::string_view variant_name(WindowMapping v) { return kWindowMappingNames[static_cast<std::size_t>(v)]; }
inline std::string_view variant_name(BinaryOperator v) { return kBinaryOperatorNames[static_cast<std::size_t>(v)]; }
inline std::string_view variant_name(RankMethod v) { return kRankMethodNames[static_cast<std::size_t>(v)]; }

struct SortOptions {
  bool descending = false;
  bool nulls_last = false;
  bool maintain_order = false;
};

struct RankOptions {
  RankMethod method = RankMethod::Average;
  bool descending = false;
};

// ---------------------------------------------------------------- string functions

namespace string_fn {
struct Zfill {
  SharedBox<Expression> input;
  SharedBox<Expression> len;
};
struct Uppercase {
  SharedBox<Expression> input;
};
struct Lowercase {
  SharedBox<Expression> input;
};
// The first `n` occurrences, or all of them when `n` is absent.
struct ReplaceN {
  SharedBox<Expression> input;
  SharedBox<Expression> pattern;
  SharedBox<Expression> value;
  bool literal = false;
  std::optional<std::int64_t> n{};
};
struct StripChars {
  SharedBox<Expression> input;
  SharedBox<Expression> chars;
};
struct StripCharsEnd {
  SharedBox<Expression> input;
  SharedBox<Expression> chars;
};
struct StripCharsStart {
  SharedBox<Expression> input;
  SharedBox<Expression> chars;
};
struct StripPrefix {
  SharedBox<Expression> input;
  SharedBox<Expression> prefix;
};
struct StripSuffix {
  SharedBox<Expression> input;
  SharedBox<Expression> suffix;
};
}  // namespace string_fn

struct StringFn
    : std::variant<string_fn::Zfill, string_fn::Uppercase, string_fn::Lowercase, string_fn::ReplaceN,
                   string_fn::StripChars, string_fn::StripCharsEnd, string_fn::StripCharsStart,
                   string_fn::StripPrefix, string_fn::StripSuffix> {
  using variant::variant;
};
inline constexpr std::string_view kStringFnNames[] = {
    "Zfill", "Uppercase", "Lowercase", "ReplaceN", "StripChars", "StripCharsEnd", "StripCharsStart",
    "StripPrefix", "StripSuffix"};

// ---------------------------------------------------------------- math functions

namespace math_fn {
// The one-operand functions share one shape; the tag keeps them distinct alternatives.
template <int Tag>
struct Unary {
  SharedBox<Expression> input;
};
using Abs = Unary<0>;
using NaturalLog = Unary<1>;
using Exp = Unary<2>;
struct Log {
  SharedBox<Expression> input;
  double base = 0.0;
};
struct Pow {
  SharedBox<Expression> input;
  SharedBox<Expression> power;
};
using Sqrt = Unary<5>;
using Sin = Unary<6>;
using Cos = Unary<7>;
using Tan = Unary<8>;
using ArcSin = Unary<9>;
using ArcCos = Unary<10>;
using ArcTan = Unary<11>;
// `seed` seeds the Random method.
struct Rank {
  SharedBox<Expression> input;
  RankOptions rank_options{};
  std::optional<std::uint64_t> seed{};
};
}  // namespace math_fn

struct MathFn : std::variant<math_fn::Abs, math_fn::NaturalLog, math_fn::Exp, math_fn::Log, math_fn::Pow,
                             math_fn::Sqrt, math_fn::Sin, math_fn::Cos, math_fn::Tan, math_fn::ArcSin,
                             math_fn::ArcCos, math_fn::ArcTan, math_fn::Rank> {
  using variant::variant;
};
inline constexpr std::string_view kMathFnNames[] = {
    "Abs", "NaturalLog", "Exp", "Log", "Pow", "Sqrt", "Sin", "Cos", "Tan", "ArcSin", "ArcCos", "ArcTan",
    "Rank"};

// ---------------------------------------------------------------- aggregate expressions

namespace agg_expr {
template <int Tag>
struct Unary {
  SharedBox<Expression> input;
};
struct Min {
  SharedBox<Expression> input;
  bool propagate_nans = false;
};
struct Max {
  SharedBox<Expression> input;
  bool propagate_nans = false;
};
using First = Unary<2>;
using Last = Unary<3>;
using Sum = Unary<4>;
using Product = Unary<5>;
// `flag` is carried to the engine unchanged.
struct Count {
  SharedBox<Expression> input;
  bool flag = false;
};
using Mean = Unary<7>;
using Median = Unary<8>;
// `param` is carried to the engine unchanged.
struct StandardDeviation {
  SharedBox<Expression> input;
  std::uint8_t param = 1;
};
struct Variance {
  SharedBox<Expression> input;
  std::uint8_t param = 1;
};
// The number of rows of the current context.
struct Len {};
using NUnique = Unary<12>;
}  // namespace agg_expr

struct AggExpression
    : std::variant<agg_expr::Min, agg_expr::Max, agg_expr::First, agg_expr::Last, agg_expr::Sum,
                   agg_expr::Product, agg_expr::Count, agg_expr::Mean, agg_expr::Median,
                   agg_expr::StandardDeviation, agg_expr::Variance, agg_expr::Len, agg_expr::NUnique> {
  using variant::variant;
};
inline constexpr std::string_view kAggExpressionNames[] = {
    "Min", "Max", "First", "Last", "Sum", "Product", "Count", "Mean", "Median", "StandardDeviation",
    "Variance", "Len", "NUnique"};

// ---------------------------------------------------------------- literal values

namespace literal {
// A null of the given type.
struct Null {
  DataType type = DataType::Int;
};
struct Bool {
  bool value = false;
};
struct Int {
  std::int64_t value = 0;
};
// Any float, NaN and the infinities included.
struct Dec {
  double value = 0.0;
};
struct String {
  std::string value;
};
struct Date {
  voram_client::Date value;
};
struct DateTime {
  voram_client::DateTime value;
};
// The values of a column; an empty node names a column of the table being built.
struct Node {
  ValueNodeRef column;
};
}  // namespace literal

struct PredicateValue
    : std::variant<literal::Null, literal::Bool, literal::Int, literal::Dec, literal::String, literal::Date,
                   literal::DateTime, literal::Node> {
  using variant::variant;
};
inline constexpr std::string_view kPredicateValueNames[] = {
    "Null", "Bool", "Int", "Dec", "String", "Date", "DateTime", "Node"};

// ---------------------------------------------------------------- aggregations of grouping nodes

namespace aggregation {
template <int Tag>
struct Column {
  ValueNodeRef column;
};
template <int Tag>
struct Weighted {
  ValueNodeRef value;
  ValueNodeRef weight;
};
using Sum = Column<0>;
using Avg = Column<1>;
using Median = Column<2>;
using WeightedSum = Weighted<3>;
using WeightedAvg = Weighted<4>;
using WeightedMedian = Weighted<5>;
using Unique = Column<6>;
}  // namespace aggregation

struct Aggregation
    : std::variant<aggregation::Sum, aggregation::Avg, aggregation::Median, aggregation::WeightedSum,
                   aggregation::WeightedAvg, aggregation::WeightedMedian, aggregation::Unique> {
  using variant::variant;
};
inline constexpr std::string_view kAggregationNames[] = {
    "Sum", "Avg", "Median", "WeightedSum", "WeightedAvg", "WeightedMedian", "Unique"};

// ---------------------------------------------------------------- expressions

namespace expr {
struct StringConcat {
  SharedList<Expression> expressions;
  std::string separator;
  bool ignore_nulls = false;
};
// Never empty: the expression that receives the fallbacks comes first.
struct Coalesce {
  SharedList<Expression> expressions;
};
// The child's values replaced by null, its data type kept.
struct Null {
  SharedBox<Expression> input;
};
struct BinaryExpression {
  BinaryOperator op = BinaryOperator::Add;
  SharedBox<Expression> left;
  SharedBox<Expression> right;
};
struct MathFn {
  voram_client::MathFn fn;
};
struct AggExpression {
  voram_client::AggExpression agg;
};
struct Value {
  PredicateValue value;
};
struct Round {
  SharedBox<Expression> input;
  std::uint32_t decimals = 0;
  RoundMode round_mode = RoundMode::HalfAwayFromZero;
};
struct RowNumber {
  std::int64_t offset = 0;
};
struct Sort {
  SharedBox<Expression> input;
  SortOptions sort_options{};
};
// `input` as a window over the groups of `partition_by`, rows ordered by `order_by`.
struct Over {
  SharedBox<Expression> input;
  std::optional<SharedList<Expression>> partition_by{};
  std::optional<std::pair<SharedList<Expression>, SortOptions>> order_by{};
  WindowMapping options = WindowMapping::GroupsToRows;
};
struct RuleSet {
  SharedBox<voram_client::RuleSet> rule_set;
};
struct Condition {
  SharedBox<voram_client::Condition> condition;
};
struct StringFn {
  voram_client::StringFn fn;
};
}  // namespace expr

struct Expression
    : std::variant<expr::StringConcat, expr::Coalesce, expr::Null, expr::BinaryExpression, expr::MathFn,
                   expr::AggExpression, expr::Value, expr::Round, expr::RowNumber, expr::Sort, expr::Over,
                   expr::RuleSet, expr::Condition, expr::StringFn> {
  using variant::variant;
  using Base = variant;

  // A copy shares the children of `other` (copy on write); a move assignment may take a part of
  // the target itself.
  Expression(const Expression& other);
  Expression(Expression&& other) noexcept;
  Expression& operator=(const Expression& other);
  Expression& operator=(Expression&& other) noexcept;
  ~Expression();

  Base& base() noexcept { return *this; }
  const Base& base() const noexcept { return *this; }
};
inline constexpr std::string_view kExpressionNames[] = {
    "StringConcat", "Coalesce", "Null", "BinaryExpression", "MathFn", "AggExpression", "Value", "Round",
    "RowNumber", "Sort", "Over", "RuleSet", "Condition", "StringFn"};

// ---------------------------------------------------------------- JSON form
//
// Writers append the value at the writer's position in its style; they cannot fail. Readers
// consume the JSON value they are given and return the value or the first reading error.

void write_json(json::Writer& w, const Expression& e);
void write_json(json::Writer& w, const StringFn& f);
void write_json(json::Writer& w, const MathFn& f);
void write_json(json::Writer& w, const AggExpression& a);
void write_json(json::Writer& w, const PredicateValue& v);
void write_json(json::Writer& w, const Aggregation& a);
void write_json(json::Writer& w, const SortOptions& o);
void write_json(json::Writer& w, const RankOptions& o);
void write_json(json::Writer& w, DataType v);
void write_json(json::Writer& w, RoundMode v);
void write_json(json::Writer& w, WindowMapping v);
void write_json(json::Writer& w, BinaryOperator v);
void write_json(json::Writer& w, RankMethod v);

json::Result<Expression> read_expression(json::Value& v);
// An array of expressions (expected text "a sequence").
json::Result<std::vector<Expression>> read_expression_list(json::Value& v);
json::Result<StringFn> read_string_fn(json::Value& v);
json::Result<MathFn> read_math_fn(json::Value& v);
json::Result<AggExpression> read_agg_expression(json::Value& v);
json::Result<PredicateValue> read_predicate_value(json::Value& v);
json::Result<Aggregation> read_aggregation(json::Value& v);
json::Result<SortOptions> read_sort_options(json::Value& v);
json::Result<RankOptions> read_rank_options(json::Value& v);
json::Result<DataType> read_data_type(json::Value& v);
json::Result<RoundMode> read_round_mode(json::Value& v);
json::Result<WindowMapping> read_window_mapping(json::Value& v);
json::Result<BinaryOperator> read_binary_operator(json::Value& v);
json::Result<RankMethod> read_rank_method(json::Value& v);

}  // namespace voram_client

#include "voram_client/conditions.hpp"
