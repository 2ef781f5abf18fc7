// The debug text of plan values.
#include "voram_client/plan_debug.hpp"

#include <concepts>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "voram_client/datetime.hpp"
#include "voram_client/node_group_builders/breakdown.hpp"
#include "voram_client/stack.hpp"

namespace voram_client {
namespace {

// Declared ahead of its definition so that `put_list` and `put` can call each other for nested
// values.
template <class T>
void put(debug::Writer& w, const T& v);

template <class List>
void put_list(debug::Writer& w, const List& list) {
  // Calls `entry` before each element, and wraps the whole list in begin_list and end_list.
  w.begin_list();
  for (const auto& element : list) {
    w.entry();
    put(w, element);
  }
  w.end_list();
}

// Any member: plain values by their own rule, containers around their elements, plan values by
// their `write_debug`.
template <class T>
void put(debug::Writer& w, const T& v) {
  // The order of the branches matters. Bool is tested before integral because bool is an integral
  // type. String is tested before the range branch because a string also has begin and end.
  // Optionals are matched by `value_type` plus `has_value`, which vectors lack.
  if constexpr (std::is_same_v<T, bool>) {
    w.boolean(v);
  } else if constexpr (std::is_integral_v<T>) {
    w.integer(v);
  } else if constexpr (std::is_same_v<T, double>) {
    w.f64(v);
  } else if constexpr (std::is_same_v<T, std::string>) {
    w.str(v);
  } else if constexpr (requires { typename T::value_type; v.has_value(); }) {
    // An empty optional is shown as none; a value is shown wrapped between begin_some and
    // end_some.
    if (!v) {
      w.none();
      return;
    }
    w.begin_some();
    put(w, *v);
    w.end_some();
  } else if constexpr (requires { v.first; v.second; }) {
    // A pair that is neither a variant nor a record: (first, second).
    w.begin_tuple("");
    w.element();
    put(w, v.first);
    w.element();
    put(w, v.second);
    w.end_tuple();
  } else if constexpr (requires { v.begin(); v.end(); }) {
    put_list(w, v);
  } else if constexpr (requires { v.get(); *v; }) {
    // Matches owning pointers through `get` and dereference. Optionals also dereference, but the
    // optional branch above catches them first.
    put(w, *v);  // an owned child shows as the value itself
  } else {
    // Every other type goes through its `write_debug` overload, found by normal overload lookup.
    write_debug(w, v);
  }
}

// Name(a, b, ...)
template <class... T>
void tuple(debug::Writer& w, std::string_view name, const T&... members) {
  w.begin_tuple(name);
  ((w.element(), put(w, members)), ...);
  w.end_tuple();
}

// Name { a: .., b: .. }, built member by member.
class Record {
 public:
  // The constructor opens the struct, but nothing closes it except `end`; every chain must finish
  // with it. Fields are written in call order.
  Record(debug::Writer& w, std::string_view name) : w_(w) { w_.begin_struct(name); }
  template <class T>
  Record& field(std::string_view name, const T& value) {
    w_.field(name);
    put(w_, value);
    return *this;
  }
  void end() { w_.end_struct(); }

 private:
  debug::Writer& w_;
};

// ---------------------------------------------------------------- functions

void show(debug::Writer& w, std::string_view name, const string_fn::Zfill& x) {
  // Each name comes from the names table in `show_union`, so every alternative is shown under its
  // variant name.
  Record(w, name).field("input", x.input).field("len", x.len).end();
}
void show(debug::Writer& w, std::string_view name, const string_fn::Uppercase& x) { tuple(w, name, x.input); }
void show(debug::Writer& w, std::string_view name, const string_fn::Lowercase& x) { tuple(w, name, x.input); }
void show(debug::Writer& w, std::string_view name, const string_fn::ReplaceN& x) {
  Record(w, name)
      .field("input", x.input)
      .field("pattern", x.pattern)
      .field("value", x.value)
      .field("literal", x.literal)
      .field("n", x.n)
      .end();
}
// The three strip variants share one body, since each has the same input and chars members.
template <class Strip>
  requires std::is_same_v<Strip, string_fn::StripChars> || std::is_same_v<Strip, string_fn::StripCharsEnd> ||
           std::is_same_v<Strip, string_fn::StripCharsStart>
void show(debug::Writer& w, std::string_view name, const Strip& x) {
  Record(w, name).field("input", x.input).field("chars", x.chars).end();
}
void show(debug::Writer& w, std::string_view name, const string_fn::StripPrefix& x) {
  Record(w, name).field("input", x.input).field("prefix", x.prefix).end();
}
void show(debug::Writer& w, std::string_view name, const string_fn::StripSuffix& x) {
  Record(w, name).field("input", x.input).field("suffix", x.suffix).end();
}

// One template covers every single-input math function, since each is a separate Tag instance of
// `Unary`.
template <int Tag>
void show(debug::Writer& w, std::string_view name, const math_fn::Unary<Tag>& x) {
  tuple(w, name, x.input);
}
void show(debug::Writer& w, std::string_view name, const math_fn::Log& x) {
  Record(w, name).field("input", x.input).field("base", x.base).end();
}
void show(debug::Writer& w, std::string_view name, const math_fn::Pow& x) {
  Record(w, name).field("input", x.input).field("power", x.power).end();
}
void show(debug::Writer& w, std::string_view name, const math_fn::Rank& x) {
  Record(w, name).field("input", x.input).field("rank_options", x.rank_options).field("seed", x.seed).end();
}

template <int Tag>
void show(debug::Writer& w, std::string_view name, const agg_expr::Unary<Tag>& x) {
  tuple(w, name, x.input);
}
template <class MinMax>
  requires std::is_same_v<MinMax, agg_expr::Min> || std::is_same_v<MinMax, agg_expr::Max>
void show(debug::Writer& w, std::string_view name, const MinMax& x) {
  Record(w, name).field("input", x.input).field("propagate_nans", x.propagate_nans).end();
}
void show(debug::Writer& w, std::string_view name, const agg_expr::Count& x) { tuple(w, name, x.input, x.flag); }
template <class Spread>
  requires std::is_same_v<Spread, agg_expr::StandardDeviation> || std::is_same_v<Spread, agg_expr::Variance>
void show(debug::Writer& w, std::string_view name, const Spread& x) {
  tuple(w, name, x.input, x.param);
}
// Len has no members, so it is written as its bare name.
void show(debug::Writer& w, std::string_view name, const agg_expr::Len&) { w.raw(name); }

// ---------------------------------------------------------------- literals and aggregations

void show(debug::Writer& w, std::string_view name, const literal::Null& x) { tuple(w, name, x.type); }
void show(debug::Writer& w, std::string_view name, const literal::Bool& x) { tuple(w, name, x.value); }
void show(debug::Writer& w, std::string_view name, const literal::Int& x) { tuple(w, name, x.value); }
void show(debug::Writer& w, std::string_view name, const literal::Dec& x) { tuple(w, name, x.value); }
void show(debug::Writer& w, std::string_view name, const literal::String& x) { tuple(w, name, x.value); }
// The date is written raw as the text `format_date` produces, not through `put` as a string.
void show(debug::Writer& w, std::string_view name, const literal::Date& x) {
  w.begin_tuple(name);
  w.element();
  w.raw(format_date(x.value));
  w.end_tuple();
}
void show(debug::Writer& w, std::string_view name, const literal::DateTime& x) {
  w.begin_tuple(name);
  w.element();
  w.raw(format_datetime(x.value));
  w.end_tuple();
}
// A node literal shows only its column.
void show(debug::Writer& w, std::string_view name, const literal::Node& x) { tuple(w, name, x.column); }

template <int Tag>
void show(debug::Writer& w, std::string_view name, const aggregation::Column<Tag>& x) {
  tuple(w, name, x.column);
}
template <int Tag>
void show(debug::Writer& w, std::string_view name, const aggregation::Weighted<Tag>& x) {
  Record(w, name).field("value", x.value).field("weight", x.weight).end();
}

// ---------------------------------------------------------------- expressions

void show(debug::Writer& w, std::string_view name, const expr::StringConcat& x) {
  Record(w, name).field("expressions", x.expressions).field("separator", x.separator).field("ignore_nulls", x.ignore_nulls).end();
}
void show(debug::Writer& w, std::string_view name, const expr::Coalesce& x) { tuple(w, name, x.expressions); }
void show(debug::Writer& w, std::string_view name, const expr::Null& x) { tuple(w, name, x.input); }
void show(debug::Writer& w, std::string_view name, const expr::BinaryExpression& x) {
  Record(w, name).field("operator", x.op).field("left", x.left).field("right", x.right).end();
}
void show(debug::Writer& w, std::string_view name, const expr::MathFn& x) { tuple(w, name, x.fn); }
void show(debug::Writer& w, std::string_view name, const expr::AggExpression& x) { tuple(w, name, x.agg); }
void show(debug::Writer& w, std::string_view name, const expr::Value& x) { tuple(w, name, x.value); }
void show(debug::Writer& w, std::string_view name, const expr::Round& x) {
  Record(w, name).field("input", x.input).field("decimals", x.decimals).field("round_mode", x.round_mode).end();
}
void show(debug::Writer& w, std::string_view name, const expr::RowNumber& x) {
  Record(w, name).field("offset", x.offset).end();
}
void show(debug::Writer& w, std::string_view name, const expr::Sort& x) {
  Record(w, name).field("input", x.input).field("sort_options", x.sort_options).end();
}
void show(debug::Writer& w, std::string_view name, const expr::Over& x) {
  Record(w, name)
      .field("input", x.input)
      .field("partition_by", x.partition_by)
      .field("order_by", x.order_by)
      .field("options", x.options)
      .end();
}
void show(debug::Writer& w, std::string_view name, const expr::RuleSet& x) { tuple(w, name, x.rule_set); }
void show(debug::Writer& w, std::string_view name, const expr::Condition& x) { tuple(w, name, x.condition); }
void show(debug::Writer& w, std::string_view name, const expr::StringFn& x) { tuple(w, name, x.fn); }

// ---------------------------------------------------------------- conditions

void show(debug::Writer& w, std::string_view name, const cond::Equals& x) { tuple(w, name, x.left, x.right, x.flag); }
template <int Tag>
void show(debug::Writer& w, std::string_view name, const cond::Comparison<Tag>& x) {
  tuple(w, name, x.left, x.right);
}
void show(debug::Writer& w, std::string_view name, const cond::Between& x) { tuple(w, name, x.first, x.second, x.third); }
template <int Tag>
void show(debug::Writer& w, std::string_view name, const cond::TextTest<Tag>& x) {
  tuple(w, name, x.input, x.text, x.flag);
}
void show(debug::Writer& w, std::string_view name, const cond::IsEmpty& x) { tuple(w, name, x.input); }
void show(debug::Writer& w, std::string_view name, const cond::True&) { w.raw(name); }
void show(debug::Writer& w, std::string_view name, const cond::False&) { w.raw(name); }
void show(debug::Writer& w, std::string_view name, const cond::And& x) { tuple(w, name, x.conditions); }
void show(debug::Writer& w, std::string_view name, const cond::Or& x) { tuple(w, name, x.conditions); }
void show(debug::Writer& w, std::string_view name, const cond::Not& x) { tuple(w, name, x.condition); }

// ---------------------------------------------------------------- level operations

void show(debug::Writer& w, std::string_view name, const level_op::Sort& x) { tuple(w, name, x.keys); }
void show(debug::Writer& w, std::string_view name, const level_op::Filter& x) { tuple(w, name, x.condition); }
void show(debug::Writer& w, std::string_view name, const level_op::Limit& x) {
  Record(w, name).field("offset", x.offset).field("limit", x.limit).end();
}

// A tagged union: the variant's own shape under its name.
template <class Union>
void show_union(debug::Writer& w, const Union& u, std::span<const std::string_view> names) {
  // The names table has to have one entry per alternative, in variant order, because it is indexed
  // by `u.index()`.
  std::visit([&](const auto& x) { show(w, names[u.index()], x); }, u);
}

template <class E>
void show_enum(debug::Writer& w, E v) {
  // An enum value is written raw as the text `variant_name` gives for it.
  w.raw(variant_name(v));
}

}  // namespace

void write_debug(debug::Writer& w, const Expression& e) {
  // Expressions nest, and each level recurses through `put` and `show`. The walk therefore runs
  // inside `stack::maybe_grow`, as conditions do below; the other unions here are not wrapped.
  stack::maybe_grow([&] { show_union(w, e, kExpressionNames); });
}
void write_debug(debug::Writer& w, const StringFn& f) { show_union(w, f, kStringFnNames); }
void write_debug(debug::Writer& w, const MathFn& f) { show_union(w, f, kMathFnNames); }
void write_debug(debug::Writer& w, const AggExpression& a) { show_union(w, a, kAggExpressionNames); }
void write_debug(debug::Writer& w, const PredicateValue& v) { show_union(w, v, kPredicateValueNames); }
void write_debug(debug::Writer& w, const Aggregation& a) { show_union(w, a, kAggregationNames); }
void write_debug(debug::Writer& w, const SortOptions& o) {
  Record(w, "SortOptions")
      .field("descending", o.descending)
      .field("nulls_last", o.nulls_last)
      .field("maintain_order", o.maintain_order)
      .end();
}
void write_debug(debug::Writer& w, const RankOptions& o) {
  Record(w, "RankOptions").field("method", o.method).field("descending", o.descending).end();
}
void write_debug(debug::Writer& w, DataType v) { show_enum(w, v); }
void write_debug(debug::Writer& w, RoundMode v) { show_enum(w, v); }
void write_debug(debug::Writer& w, WindowMapping v) { show_enum(w, v); }
void write_debug(debug::Writer& w, BinaryOperator v) { show_enum(w, v); }
void write_debug(debug::Writer& w, RankMethod v) { show_enum(w, v); }

void write_debug(debug::Writer& w, const Condition& c) {
  stack::maybe_grow([&] { show_union(w, c, kConditionNames); });
}
void write_debug(debug::Writer& w, const Rule& r) {
  Record(w, "Rule").field("condition", r.condition).field("on_match", r.on_match).field("priority", r.priority).end();
}
void write_debug(debug::Writer& w, const RuleSet& r) {
  // The default value is shown under the field name "default".
  Record(w, "RuleSet").field("rules", r.rules).field("default", r.default_value).end();
}
void table::write_debug(debug::Writer& w, const SortBy& key) {
  Record(w, "SortBy").field("by", key.by).field("descending", key.descending).field("nulls_last", key.nulls_last).end();
}

void sql_value::write_debug(debug::Writer& w, const SqlValueNode& n) {
  Record(w, "SqlValueNode")
      .field("sql_projection", n.sql_projection)
      .field("data_view_name", n.data_view_name)
      .field("data_type", n.data_type)
      .field("column_name", n.column_name)
      .end();
}
void write_debug(debug::Writer& w, const GraphQlArrayParam& n) {
  Record(w, "GraphQlArrayParam")
      .field("param_name", n.param_name)
      .field("value", n.value)
      .field("data_view_name", n.data_view_name)
      .field("data_type", n.data_type)
      .field("column_name", n.column_name)
      .end();
}
void http_value::write_debug(debug::Writer& w, const HttpValueNode& n) {
  // The params are built as JSON text in a separate writer and inserted raw as one field.
  json::Writer params;
  params.begin_object();
  for (const auto& [key, value] : n.params) {
    params.key(key);
    params.value(value);
  }
  params.end_object();
  // The Record has to be opened before `w.field("params")` writes into it. The remaining fields
  // are then chained on the same Record.
  Record r(w, "HttpValueNode");
  w.field("params");
  w.raw(params.view());
  r.field("data_view_name", n.data_view_name).field("data_type", n.data_type).field("column_name", n.column_name).end();
}

void write_debug(debug::Writer& w, const LevelOperation& op) { show_union(w, op, kLevelOperationNames); }
// The pair is shown through `put` as an unnamed (range, operation) tuple. An absent range is shown
// as none.
void write_debug(debug::Writer& w, const LevelOperationPair& pair) { put(w, pair); }

void write_debug(debug::Writer& w, const Breakdown& b) {
  // The fields appear in the order listed here, each through `put`.
  Record(w, "Breakdown")
      .field("attributes", b.attributes)
      .field("value_nodes", b.value_nodes)
      .field("filter", b.filter)
      .field("node_id_separator", b.node_id_separator)
      .field("level_operations", b.level_operations)
      .end();
}

// A level range: start..end.
void write_debug(debug::Writer& w, const LevelRange& range) {
  // Written as "start..end". For example, 1..3 selects levels 1 and 2, since `selects` keeps start
  // <= level < end.
  std::string text;
  text::append_int(text, range.start);
  text.append("..");
  text::append_int(text, range.end);
  w.raw(text);
}

}  // namespace voram_client
