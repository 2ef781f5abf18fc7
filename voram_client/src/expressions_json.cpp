// JSON form of expressions, of their string, math and aggregate functions, and of the sort,
// rank and name-only options.
#include <cstdint>
#include <optional>
#include <string_view>
#include <type_traits>
#include <vector>

#include "variant_json.hpp"
#include "voram_client/expressions.hpp"
#include "voram_client/json/de.hpp"
#include "voram_client/stack.hpp"

namespace voram_client {
namespace {

namespace de = json::de;
using variant_json::read_newtype;
using variant_json::read_newtype_as;
using variant_json::take;
using variant_json::write_list;

// Record variants are objects only: the array form of plain records does not apply to them.
constexpr de::RecordShape struct_shape(std::string_view name, std::span<const de::Field> fields) {
  return de::RecordShape{name, fields, false};
}

// A struct variant of two child expressions ("input" and one more), such as Pow or StripPrefix.
template <class T>
void write_two_children(json::Writer& w, const T& x, std::string_view second_name, const SharedBox<Expression>& second) {
  // Writes "input" first, then the second child under `second_name`. read_two_children declares
  // the same two keys, so the two round-trip.
  w.begin_object();
  w.key("input");
  write_json(w, *x.input);
  w.key(second_name);
  write_json(w, *second);
  w.end_object();
}

// Reads the object written by write_two_children. Field index 0 fills `first` and index 1 fills
// `second`. `take` then moves each expression out into T's two child slots, in that order.
template <class T>
json::Result<T> read_two_children(json::Value* data, std::string_view second_name) {
  json::Object* o = VORAM_TRY(de::struct_variant(data));
  const de::Field fields[] = {{"input"}, {second_name}};
  std::optional<Expression> first, second;
  VORAM_TRY(de::read_record_object(*o, struct_shape("", fields), [&](std::size_t f, json::Value& v) -> json::Result<void> {
    (f == 0 ? first : second) = VORAM_TRY(read_expression(v));
    return {};
  }));
  return T{take(first), take(second)};
}

// ---------------------------------------------------------------- string functions

void write_content(json::Writer& w, const string_fn::Zfill& x) { write_two_children(w, x, "len", x.len); }
// Uppercase and Lowercase are newtype variants: their content is the bare child expression, not an
// object, and read_newtype_as reads it back.
void write_content(json::Writer& w, const string_fn::Uppercase& x) { write_json(w, *x.input); }
void write_content(json::Writer& w, const string_fn::Lowercase& x) { write_json(w, *x.input); }
// "n" is written as null when unset; the reader marks it Optional and reads it through
// read_option.
void write_content(json::Writer& w, const string_fn::ReplaceN& x) {
  w.begin_object();
  w.key("input");
  write_json(w, *x.input);
  w.key("pattern");
  write_json(w, *x.pattern);
  w.key("value");
  write_json(w, *x.value);
  w.key("literal");
  w.boolean(x.literal);
  w.key("n");
  if (x.n) w.sint(*x.n); else w.null();
  w.end_object();
}
// The three strip variants differ only in their tag; all use the "chars" key.
void write_content(json::Writer& w, const string_fn::StripChars& x) { write_two_children(w, x, "chars", x.chars); }
void write_content(json::Writer& w, const string_fn::StripCharsEnd& x) { write_two_children(w, x, "chars", x.chars); }
void write_content(json::Writer& w, const string_fn::StripCharsStart& x) { write_two_children(w, x, "chars", x.chars); }
void write_content(json::Writer& w, const string_fn::StripPrefix& x) { write_two_children(w, x, "prefix", x.prefix); }
void write_content(json::Writer& w, const string_fn::StripSuffix& x) { write_two_children(w, x, "suffix", x.suffix); }

// Each reader below matches the writer of the same type; the two-child variants pass the same key
// string as their writers.
json::Result<string_fn::Zfill> read_content(std::type_identity<string_fn::Zfill>, json::Value* data) {
  return read_two_children<string_fn::Zfill>(data, "len");
}
json::Result<string_fn::Uppercase> read_content(std::type_identity<string_fn::Uppercase>, json::Value* data) {
  return read_newtype_as<string_fn::Uppercase>(data, read_expression);
}
json::Result<string_fn::Lowercase> read_content(std::type_identity<string_fn::Lowercase>, json::Value* data) {
  return read_newtype_as<string_fn::Lowercase>(data, read_expression);
}
// The position of each field here is the `f` the callback below switches on, so reordering this
// array means reordering the cases.
constexpr de::Field kReplaceNFields[] = {{"input"}, {"pattern"}, {"value"}, {"literal"}, {"n", de::FieldKind::Optional}};
json::Result<string_fn::ReplaceN> read_content(std::type_identity<string_fn::ReplaceN>, json::Value* data) {
  json::Object* o = VORAM_TRY(de::struct_variant(data));
  std::optional<Expression> input, pattern, value;
  // `literal` and `n` keep these values until their fields are read.
  bool literal = false;
  std::optional<std::int64_t> n;
  VORAM_TRY(de::read_record_object(*o, struct_shape("ReplaceN", kReplaceNFields), [&](std::size_t f, json::Value& v) -> json::Result<void> {
    switch (f) {
      case 0: input = VORAM_TRY(read_expression(v)); break;
      case 1: pattern = VORAM_TRY(read_expression(v)); break;
      case 2: value = VORAM_TRY(read_expression(v)); break;
      case 3: literal = VORAM_TRY(de::read_bool(v)); break;
      // The default branch is index 4, "n": null or a signed 64-bit integer.
      default: n = VORAM_TRY(de::read_option(v, de::read_int<std::int64_t>)); break;
    }
    return {};
  }));
  // The three expressions are moved out of their optionals; `literal` and `n` are passed as read.
  return string_fn::ReplaceN{take(input), take(pattern), take(value), literal, n};
}
json::Result<string_fn::StripChars> read_content(std::type_identity<string_fn::StripChars>, json::Value* data) {
  return read_two_children<string_fn::StripChars>(data, "chars");
}
json::Result<string_fn::StripCharsEnd> read_content(std::type_identity<string_fn::StripCharsEnd>, json::Value* data) {
  return read_two_children<string_fn::StripCharsEnd>(data, "chars");
}
json::Result<string_fn::StripCharsStart> read_content(std::type_identity<string_fn::StripCharsStart>, json::Value* data) {
  return read_two_children<string_fn::StripCharsStart>(data, "chars");
}
json::Result<string_fn::StripPrefix> read_content(std::type_identity<string_fn::StripPrefix>, json::Value* data) {
  return read_two_children<string_fn::StripPrefix>(data, "prefix");
}
json::Result<string_fn::StripSuffix> read_content(std::type_identity<string_fn::StripSuffix>, json::Value* data) {
  return read_two_children<string_fn::StripSuffix>(data, "suffix");
}

// ---------------------------------------------------------------- math functions

template <int Tag>
void write_content(json::Writer& w, const math_fn::Unary<Tag>& x) {
  write_json(w, *x.input);
}
// The base is written as a float64 after the input.
void write_content(json::Writer& w, const math_fn::Log& x) {
  w.begin_object();
  w.key("input");
  write_json(w, *x.input);
  w.key("base");
  w.float64(x.base);
  w.end_object();
}
void write_content(json::Writer& w, const math_fn::Pow& x) { write_two_children(w, x, "power", x.power); }
// The seed is an unsigned integer or null; the options go through write_json(RankOptions), an
// object of method and descending.
void write_content(json::Writer& w, const math_fn::Rank& x) {
  w.begin_object();
  w.key("input");
  write_json(w, *x.input);
  w.key("rank_options");
  write_json(w, x.rank_options);
  w.key("seed");
  if (x.seed) w.uint(*x.seed); else w.null();
  w.end_object();
}

template <int Tag>
json::Result<math_fn::Unary<Tag>> read_content(std::type_identity<math_fn::Unary<Tag>>, json::Value* data) {
  return read_newtype_as<math_fn::Unary<Tag>>(data, read_expression);
}
// Index 0 is the input and index 1 the base, matching the if/else below.
constexpr de::Field kLogFields[] = {{"input"}, {"base"}};
json::Result<math_fn::Log> read_content(std::type_identity<math_fn::Log>, json::Value* data) {
  json::Object* o = VORAM_TRY(de::struct_variant(data));
  std::optional<Expression> input;
  // `base` stays 0.0 until the "base" field is read.
  double base = 0.0;
  VORAM_TRY(de::read_record_object(*o, struct_shape("Log", kLogFields), [&](std::size_t f, json::Value& v) -> json::Result<void> {
    if (f == 0) input = VORAM_TRY(read_expression(v)); else base = VORAM_TRY(de::read_f64(v));
    return {};
  }));
  return math_fn::Log{take(input), base};
}
json::Result<math_fn::Pow> read_content(std::type_identity<math_fn::Pow>, json::Value* data) {
  return read_two_children<math_fn::Pow>(data, "power");
}
// Positions give the `f` values of the switch below; "seed" is the Optional field, read with
// read_option.
constexpr de::Field kRankFields[] = {{"input"}, {"rank_options"}, {"seed", de::FieldKind::Optional}};
json::Result<math_fn::Rank> read_content(std::type_identity<math_fn::Rank>, json::Value* data) {
  json::Object* o = VORAM_TRY(de::struct_variant(data));
  std::optional<Expression> input;
  // `options` holds RankOptions' default until "rank_options" is read by read_rank_options.
  RankOptions options;
  std::optional<std::uint64_t> seed;
  VORAM_TRY(de::read_record_object(*o, struct_shape("Rank", kRankFields), [&](std::size_t f, json::Value& v) -> json::Result<void> {
    switch (f) {
      case 0: input = VORAM_TRY(read_expression(v)); break;
      case 1: options = VORAM_TRY(read_rank_options(v)); break;
      // The default branch is index 2, "seed": null or an unsigned 64-bit integer.
      default: seed = VORAM_TRY(de::read_option(v, de::read_int<std::uint64_t>)); break;
    }
    return {};
  }));
  return math_fn::Rank{take(input), options, seed};
}

// ---------------------------------------------------------------- aggregate expressions

template <int Tag>
void write_content(json::Writer& w, const agg_expr::Unary<Tag>& x) {
  // Single-input aggregates, like single-input math functions, are written as the bare child
  // expression.
  write_json(w, *x.input);
}
// Min and Max share one writer, since both hold an input and a propagate_nans flag; the requires
// clause limits it to those two types.
template <class MinMax>
  requires std::is_same_v<MinMax, agg_expr::Min> || std::is_same_v<MinMax, agg_expr::Max>
void write_content(json::Writer& w, const MinMax& x) {
  w.begin_object();
  w.key("input");
  write_json(w, *x.input);
  w.key("propagate_nans");
  w.boolean(x.propagate_nans);
  w.end_object();
}
// Count is a tuple variant: a two-element array [input, flag], not an object. read_agg_pair reads
// it back by position.
void write_content(json::Writer& w, const agg_expr::Count& x) {
  w.begin_array();
  write_json(w, *x.input);
  w.boolean(x.flag);
  w.end_array();
}
// StandardDeviation and Variance are written as [input, param], with param as an unsigned integer.
// Their readers take it back with read_int<std::uint8_t>.
template <class Spread>
  requires std::is_same_v<Spread, agg_expr::StandardDeviation> || std::is_same_v<Spread, agg_expr::Variance>
void write_content(json::Writer& w, const Spread& x) {
  w.begin_array();
  write_json(w, *x.input);
  w.uint(x.param);
  w.end_array();
}

template <int Tag>
json::Result<agg_expr::Unary<Tag>> read_content(std::type_identity<agg_expr::Unary<Tag>>, json::Value* data) {
  return read_newtype_as<agg_expr::Unary<Tag>>(data, read_expression);
}
// Shared by Min and Max, so the shape built from it below gets an empty name rather than either
// type's.
constexpr de::Field kMinMaxFields[] = {{"input"}, {"propagate_nans"}};
template <class MinMax>
  requires std::is_same_v<MinMax, agg_expr::Min> || std::is_same_v<MinMax, agg_expr::Max>
json::Result<MinMax> read_content(std::type_identity<MinMax>, json::Value* data) {
  json::Object* o = VORAM_TRY(de::struct_variant(data));
  std::optional<Expression> input;
  // `propagate_nans` stays false until its field is read.
  bool propagate_nans = false;
  VORAM_TRY(de::read_record_object(*o, struct_shape("", kMinMaxFields), [&](std::size_t f, json::Value& v) -> json::Result<void> {
    if (f == 0) input = VORAM_TRY(read_expression(v)); else propagate_nans = VORAM_TRY(de::read_bool(v));
    return {};
  }));
  return MinMax{take(input), propagate_nans};
}

// A two-value variant of AggExpression: the child expression, then `second` read by its reader.
template <class T, class F>
json::Result<T> read_agg_pair(json::Value* data, std::string_view variant, F&& read_second) {
  // Reads a two-element array: TupleAccess is told to expect two elements, `next` hands them out
  // in order and `finish` ends the read. An error from any step returns through VORAM_TRY.
  json::Array* a = VORAM_TRY(de::tuple_variant(data, "AggExpression", variant));
  de::TupleAccess t(*a, "AggExpression", variant, 2);
  Expression input = VORAM_TRY(read_expression(*VORAM_TRY(t.next())));
  // The second element's type is whatever `read_second` returns: a bool for Count, a std::uint8_t
  // for StandardDeviation and Variance.
  auto second = VORAM_TRY(read_second(*VORAM_TRY(t.next())));
  VORAM_TRY(t.finish());
  return T{std::move(input), second};
}
json::Result<agg_expr::Count> read_content(std::type_identity<agg_expr::Count>, json::Value* data) {
  return read_agg_pair<agg_expr::Count>(data, "Count", de::read_bool);
}
json::Result<agg_expr::StandardDeviation> read_content(std::type_identity<agg_expr::StandardDeviation>, json::Value* data) {
  return read_agg_pair<agg_expr::StandardDeviation>(data, "StandardDeviation", de::read_int<std::uint8_t>);
}
json::Result<agg_expr::Variance> read_content(std::type_identity<agg_expr::Variance>, json::Value* data) {
  return read_agg_pair<agg_expr::Variance>(data, "Variance", de::read_int<std::uint8_t>);
}

// ---------------------------------------------------------------- expressions

void write_content(json::Writer& w, const expr::StringConcat& x) {
  // StringConcat is an object: the list of expressions, the separator as a string, then
  // ignore_nulls.
  w.begin_object();
  w.key("expressions");
  write_list(w, x.expressions);
  w.key("separator");
  w.string(x.separator);
  w.key("ignore_nulls");
  w.boolean(x.ignore_nulls);
  w.end_object();
}
// Coalesce is written as a bare list. Its reader refuses an empty one, so an empty Coalesce writes
// JSON that cannot be read back.
void write_content(json::Writer& w, const expr::Coalesce& x) { write_list(w, x.expressions); }
void write_content(json::Writer& w, const expr::Null& x) { write_json(w, *x.input); }
// The operator goes under the key "operator" as an enum name via write_json(BinaryOperator),
// before the two operands.
void write_content(json::Writer& w, const expr::BinaryExpression& x) {
  w.begin_object();
  w.key("operator");
  write_json(w, x.op);
  w.key("left");
  write_json(w, *x.left);
  w.key("right");
  write_json(w, *x.right);
  w.end_object();
}
// MathFn, AggExpression and Value wrap another variant or value. Their content is that inner
// value's own JSON, e.g. a MathFn holds a tagged math function.
void write_content(json::Writer& w, const expr::MathFn& x) { write_json(w, x.fn); }
void write_content(json::Writer& w, const expr::AggExpression& x) { write_json(w, x.agg); }
void write_content(json::Writer& w, const expr::Value& x) { write_json(w, x.value); }
// `decimals` is written as an unsigned integer and the round mode by its enum name.
void write_content(json::Writer& w, const expr::Round& x) {
  w.begin_object();
  w.key("input");
  write_json(w, *x.input);
  w.key("decimals");
  w.uint(x.decimals);
  w.key("round_mode");
  write_json(w, x.round_mode);
  w.end_object();
}
// RowNumber is an object with the single signed field "offset".
void write_content(json::Writer& w, const expr::RowNumber& x) {
  w.begin_object();
  w.key("offset");
  w.sint(x.offset);
  w.end_object();
}
void write_content(json::Writer& w, const expr::Sort& x) {
  w.begin_object();
  w.key("input");
  write_json(w, *x.input);
  w.key("sort_options");
  write_json(w, x.sort_options);
  w.end_object();
}
// partition_by is a list or null. order_by, when set, is a two-element array [expressions, sort
// options], the pair read_order_by reads back.
void write_content(json::Writer& w, const expr::Over& x) {
  w.begin_object();
  w.key("input");
  write_json(w, *x.input);
  w.key("partition_by");
  if (x.partition_by) write_list(w, *x.partition_by); else w.null();
  w.key("order_by");
  if (x.order_by) {
    w.begin_array();
    write_list(w, x.order_by->first);
    write_json(w, x.order_by->second);
    w.end_array();
  } else {
    w.null();
  }
  w.key("options");
  write_json(w, x.options);
  w.end_object();
}
// RuleSet and Condition hold their content through a pointer; the pointed-to value is written, not
// the pointer.
void write_content(json::Writer& w, const expr::RuleSet& x) { write_json(w, *x.rule_set); }
void write_content(json::Writer& w, const expr::Condition& x) { write_json(w, *x.condition); }
void write_content(json::Writer& w, const expr::StringFn& x) { write_json(w, x.fn); }

// Positions give the `f` values of the switch in the reader below.
constexpr de::Field kStringConcatFields[] = {{"expressions"}, {"separator"}, {"ignore_nulls"}};
json::Result<expr::StringConcat> read_content(std::type_identity<expr::StringConcat>, json::Value* data) {
  json::Object* o = VORAM_TRY(de::struct_variant(data));
  // Filled field by field; members whose keys are not read keep their default values.
  expr::StringConcat out;
  VORAM_TRY(de::read_record_object(*o, struct_shape("StringConcat", kStringConcatFields), [&](std::size_t f, json::Value& v) -> json::Result<void> {
    switch (f) {
      case 0: out.expressions = VORAM_TRY(read_expression_list(v)); break;
      case 1: out.separator = VORAM_TRY(de::read_string(v)); break;
      default: out.ignore_nulls = VORAM_TRY(de::read_bool(v)); break;
    }
    return {};
  }));
  return out;
}
json::Result<expr::Coalesce> read_content(std::type_identity<expr::Coalesce>, json::Value* data) {
  std::vector<Expression> list = VORAM_TRY(read_newtype(data, read_expression_list));
  // For example, `[]` fails with this error, while a one-element list gives a Coalesce of that one
  // expression.
  if (list.empty()) return Err{json::Error("Expected vector to have at least one element")};
  return expr::Coalesce{std::move(list)};
}
json::Result<expr::Null> read_content(std::type_identity<expr::Null>, json::Value* data) {
  return read_newtype_as<expr::Null>(data, read_expression);
}
constexpr de::Field kBinaryFields[] = {{"operator"}, {"left"}, {"right"}};
json::Result<expr::BinaryExpression> read_content(std::type_identity<expr::BinaryExpression>, json::Value* data) {
  json::Object* o = VORAM_TRY(de::struct_variant(data));
  // `op` is value-initialised and stays so until "operator" is read.
  BinaryOperator op{};
  std::optional<Expression> left, right;
  VORAM_TRY(de::read_record_object(*o, struct_shape("BinaryExpression", kBinaryFields), [&](std::size_t f, json::Value& v) -> json::Result<void> {
    switch (f) {
      case 0: op = VORAM_TRY(read_binary_operator(v)); break;
      case 1: left = VORAM_TRY(read_expression(v)); break;
      default: right = VORAM_TRY(read_expression(v)); break;
    }
    return {};
  }));
  return expr::BinaryExpression{op, take(left), take(right)};
}
json::Result<expr::MathFn> read_content(std::type_identity<expr::MathFn>, json::Value* data) {
  return read_newtype_as<expr::MathFn>(data, read_math_fn);
}
json::Result<expr::AggExpression> read_content(std::type_identity<expr::AggExpression>, json::Value* data) {
  return read_newtype_as<expr::AggExpression>(data, read_agg_expression);
}
json::Result<expr::Value> read_content(std::type_identity<expr::Value>, json::Value* data) {
  // The content is read by read_predicate_value, the reader of the value kind this variant wraps.
  return read_newtype_as<expr::Value>(data, read_predicate_value);
}
constexpr de::Field kRoundFields[] = {{"input"}, {"decimals"}, {"round_mode"}};
json::Result<expr::Round> read_content(std::type_identity<expr::Round>, json::Value* data) {
  json::Object* o = VORAM_TRY(de::struct_variant(data));
  std::optional<Expression> input;
  // `decimals` is read as a 32-bit unsigned integer.
  std::uint32_t decimals = 0;
  RoundMode mode{};
  VORAM_TRY(de::read_record_object(*o, struct_shape("Round", kRoundFields), [&](std::size_t f, json::Value& v) -> json::Result<void> {
    switch (f) {
      case 0: input = VORAM_TRY(read_expression(v)); break;
      case 1: decimals = VORAM_TRY(de::read_int<std::uint32_t>(v)); break;
      default: mode = VORAM_TRY(read_round_mode(v)); break;
    }
    return {};
  }));
  return expr::Round{take(input), decimals, mode};
}
constexpr de::Field kRowNumberFields[] = {{"offset"}};
json::Result<expr::RowNumber> read_content(std::type_identity<expr::RowNumber>, json::Value* data) {
  json::Object* o = VORAM_TRY(de::struct_variant(data));
  expr::RowNumber out;
  // With a single field, the index is not needed.
  VORAM_TRY(de::read_record_object(*o, struct_shape("RowNumber", kRowNumberFields), [&](std::size_t, json::Value& v) -> json::Result<void> {
    out.offset = VORAM_TRY(de::read_int<std::int64_t>(v));
    return {};
  }));
  return out;
}
constexpr de::Field kSortFields[] = {{"input"}, {"sort_options"}};
json::Result<expr::Sort> read_content(std::type_identity<expr::Sort>, json::Value* data) {
  json::Object* o = VORAM_TRY(de::struct_variant(data));
  std::optional<Expression> input;
  SortOptions options;
  VORAM_TRY(de::read_record_object(*o, struct_shape("Sort", kSortFields), [&](std::size_t f, json::Value& v) -> json::Result<void> {
    if (f == 0) input = VORAM_TRY(read_expression(v)); else options = VORAM_TRY(read_sort_options(v));
    return {};
  }));
  return expr::Sort{take(input), options};
}
// partition_by and order_by are the Optional fields; each is read with read_option below, so null
// gives an empty value.
constexpr de::Field kOverFields[] = {
    {"input"}, {"partition_by", de::FieldKind::Optional}, {"order_by", de::FieldKind::Optional}, {"options"}};
// Reads order_by as a pair: the expression list, then the sort options, the two-element array
// written by write_content(Over).
json::Result<std::pair<std::vector<Expression>, SortOptions>> read_order_by(json::Value& v) {
  return de::read_pair(v, read_expression_list, read_sort_options);
}
json::Result<expr::Over> read_content(std::type_identity<expr::Over>, json::Value* data) {
  json::Object* o = VORAM_TRY(de::struct_variant(data));
  std::optional<Expression> input;
  // decltype keeps these locals the same types as Over's members, so they move straight into the
  // result.
  decltype(expr::Over::partition_by) partition_by;
  decltype(expr::Over::order_by) order_by;
  // `options` is value-initialised until "options" is read by read_window_mapping.
  WindowMapping options{};
  VORAM_TRY(de::read_record_object(*o, struct_shape("Over", kOverFields), [&](std::size_t f, json::Value& v) -> json::Result<void> {
    switch (f) {
      case 0: input = VORAM_TRY(read_expression(v)); break;
      case 1: partition_by = VORAM_TRY(de::read_option(v, read_expression_list)); break;
      case 2: order_by = VORAM_TRY(de::read_option(v, read_order_by)); break;
      default: options = VORAM_TRY(read_window_mapping(v)); break;
    }
    return {};
  }));
  return expr::Over{take(input), std::move(partition_by), std::move(order_by), options};
}
json::Result<expr::RuleSet> read_content(std::type_identity<expr::RuleSet>, json::Value* data) {
  return read_newtype_as<expr::RuleSet>(data, read_rule_set);
}
json::Result<expr::Condition> read_content(std::type_identity<expr::Condition>, json::Value* data) {
  return read_newtype_as<expr::Condition>(data, read_condition);
}
json::Result<expr::StringFn> read_content(std::type_identity<expr::StringFn>, json::Value* data) {
  return read_newtype_as<expr::StringFn>(data, read_string_fn);
}

// Given a writer, returns a generic visitor. Overload resolution on the alternative's static type
// picks the matching write_content, so one visitor serves every variant below.
constexpr auto write_any = [](json::Writer& w) { return [&w](const auto& x) { write_content(w, x); }; };
// The tag's type (std::type_identity<T>) selects the read_content overload, so one lambda serves
// every variant reader.
constexpr auto read_any = [](auto tag, json::Value* data) { return read_content(tag, data); };

// The positions are the `f` values read_sort_options maps to descending, nulls_last and
// maintain_order.
constexpr de::Field kSortOptionsFields[] = {{"descending"}, {"nulls_last"}, {"maintain_order"}};
constexpr de::RecordShape kSortOptions{"SortOptions", kSortOptionsFields};
// The positions are the `f` values read_rank_options maps to method and descending.
constexpr de::Field kRankOptionsFields[] = {{"method"}, {"descending"}};
constexpr de::RecordShape kRankOptions{"RankOptions", kRankOptionsFields};

}  // namespace

void write_json(json::Writer& w, const Expression& e) {
  // Expressions nest, and each child is written by re-entering this function through
  // write_content. Each level therefore runs inside stack::maybe_grow; the readers mirror this in
  // read_expression.
  stack::maybe_grow([&] { variant_json::write(w, e, kExpressionNames, write_any(w)); });
}
// StringFn, MathFn and AggExpression are written with their own name tables; their children come
// back through write_json(Expression).
void write_json(json::Writer& w, const StringFn& f) { variant_json::write(w, f, kStringFnNames, write_any(w)); }
void write_json(json::Writer& w, const MathFn& f) { variant_json::write(w, f, kMathFnNames, write_any(w)); }
void write_json(json::Writer& w, const AggExpression& a) { variant_json::write(w, a, kAggExpressionNames, write_any(w)); }

// All three flags are always written, in the order of kSortOptionsFields.
void write_json(json::Writer& w, const SortOptions& o) {
  w.begin_object();
  w.key("descending");
  w.boolean(o.descending);
  w.key("nulls_last");
  w.boolean(o.nulls_last);
  w.key("maintain_order");
  w.boolean(o.maintain_order);
  w.end_object();
}
void write_json(json::Writer& w, const RankOptions& o) {
  w.begin_object();
  w.key("method");
  write_json(w, o.method);
  w.key("descending");
  w.boolean(o.descending);
  w.end_object();
}
// Enums are written by name, using the same tables their readers below consult.
void write_json(json::Writer& w, RoundMode v) { variant_json::write_enum(w, v, kRoundModeNames); }
void write_json(json::Writer& w, WindowMapping v) { variant_json::write_enum(w, v, kWindowMappingNames); }
void write_json(json::Writer& w, BinaryOperator v) { variant_json::write_enum(w, v, kBinaryOperatorNames); }
void write_json(json::Writer& w, RankMethod v) { variant_json::write_enum(w, v, kRankMethodNames); }

json::Result<Expression> read_expression(json::Value& v) {
  // read_any picks the read_content overload for the variant named in the JSON; child expressions
  // recurse back here, each inside stack::maybe_grow.
  return stack::maybe_grow([&] { return variant_json::read<Expression>(v, kExpressionNames, read_any); });
}
// read_seq applies read_expression to each element of the array.
json::Result<std::vector<Expression>> read_expression_list(json::Value& v) { return de::read_seq(v, read_expression); }
json::Result<StringFn> read_string_fn(json::Value& v) { return variant_json::read<StringFn>(v, kStringFnNames, read_any); }
json::Result<MathFn> read_math_fn(json::Value& v) { return variant_json::read<MathFn>(v, kMathFnNames, read_any); }
json::Result<AggExpression> read_agg_expression(json::Value& v) {
  return variant_json::read<AggExpression>(v, kAggExpressionNames, read_any);
}

json::Result<SortOptions> read_sort_options(json::Value& v) {
  SortOptions out;
  VORAM_TRY(de::read_record(v, kSortOptions, [&](std::size_t f, json::Value& fv) -> json::Result<void> {
    const bool flag = VORAM_TRY(de::read_bool(fv));
    (f == 0 ? out.descending : f == 1 ? out.nulls_last : out.maintain_order) = flag;
    return {};
  }));
  return out;
}
json::Result<RankOptions> read_rank_options(json::Value& v) {
  RankOptions out;
  VORAM_TRY(de::read_record(v, kRankOptions, [&](std::size_t f, json::Value& fv) -> json::Result<void> {
    // Index 0 is the rank method and any other index is descending.
    if (f == 0) out.method = VORAM_TRY(read_rank_method(fv)); else out.descending = VORAM_TRY(de::read_bool(fv));
    return {};
  }));
  return out;
}
// These enum readers invert the writers above through the same name tables.
json::Result<RoundMode> read_round_mode(json::Value& v) { return variant_json::read_enum<RoundMode>(v, kRoundModeNames); }
json::Result<WindowMapping> read_window_mapping(json::Value& v) {
  return variant_json::read_enum<WindowMapping>(v, kWindowMappingNames);
}
json::Result<BinaryOperator> read_binary_operator(json::Value& v) {
  return variant_json::read_enum<BinaryOperator>(v, kBinaryOperatorNames);
}
json::Result<RankMethod> read_rank_method(json::Value& v) { return variant_json::read_enum<RankMethod>(v, kRankMethodNames); }

}  // namespace voram_client
