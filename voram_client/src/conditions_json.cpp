// JSON form of conditions, rules and rule sets.
#include <cstdint>
#include <optional>
#include <string_view>
#include <type_traits>

#include "variant_json.hpp"
#include "voram_client/conditions.hpp"
#include "voram_client/json/de.hpp"
#include "voram_client/stack.hpp"

namespace voram_client {
namespace {

namespace de = json::de;
using variant_json::read_newtype_as;
using variant_json::take;
using variant_json::write_list;

// Union name passed to every tuple-variant read, so refusals name the Condition type alongside the
// variant.
constexpr std::string_view kUnion = "Condition";

// The variants with unnamed values are arrays of their members in order.
void write_content(json::Writer& w, const cond::Equals& x) {
  // Equals is the array [left, right, flag]; the Equals reader takes three slots in this same
  // order, so the two must change together.
  w.begin_array();
  write_json(w, x.left);
  write_json(w, x.right);
  w.boolean(x.flag);
  w.end_array();
}
// One writer serves every Comparison tag: the array [left, right].
template <int Tag>
void write_content(json::Writer& w, const cond::Comparison<Tag>& x) {
  w.begin_array();
  write_json(w, x.left);
  write_json(w, x.right);
  w.end_array();
}
void write_content(json::Writer& w, const cond::Between& x) {
  w.begin_array();
  write_json(w, x.first);
  write_json(w, x.second);
  write_json(w, x.third);
  w.end_array();
}
// Every TextTest tag is written as [input, text, flag], matching the three slots its reader takes.
template <int Tag>
void write_content(json::Writer& w, const cond::TextTest<Tag>& x) {
  w.begin_array();
  write_json(w, x.input);
  w.string(x.text);
  w.boolean(x.flag);
  w.end_array();
}
// These one-member variants write their value bare, not in a one-element array; their readers use
// read_newtype_as to match that form.
void write_content(json::Writer& w, const cond::IsEmpty& x) { write_json(w, x.input); }
void write_content(json::Writer& w, const cond::And& x) { write_list(w, x.conditions); }
void write_content(json::Writer& w, const cond::Or& x) { write_list(w, x.conditions); }
// Dereferences the held condition, so a Not must hold one when written.
void write_content(json::Writer& w, const cond::Not& x) { write_json(w, *x.condition); }

// Element access to a tuple variant of `size` values, each read in order by its slot's reader.
class Slots {
 public:
  // Checks that `data` is the tuple variant named `variant` and hands back its array. Any refusal
  // returns early through VORAM_TRY.
  static json::Result<Slots> open(json::Value* data, std::string_view variant, std::size_t size) {
    json::Array* a = VORAM_TRY(de::tuple_variant(data, kUnion, variant));
    return Slots(*a, variant, size);
  }
  // Each accessor consumes the next element, so the order of calls must follow the order in which
  // the writer emitted the members.
  json::Result<Expression> expression() { return read_expression(*VORAM_TRY(access_.next())); }
  json::Result<std::string> text() { return de::read_string(*VORAM_TRY(access_.next())); }
  json::Result<bool> flag() { return de::read_bool(*VORAM_TRY(access_.next())); }
  // Called after the last slot, so TupleAccess can check the element count against `size`.
  json::Result<void> finish() const { return access_.finish(); }

 private:
  Slots(json::Array& a, std::string_view variant, std::size_t size) : access_(a, kUnion, variant, size) {}
  de::TupleAccess access_;
};

json::Result<cond::Equals> read_content(std::type_identity<cond::Equals>, json::Value* data) {
  Slots s = VORAM_TRY(Slots::open(data, "Equals", 3));
  Expression left = VORAM_TRY(s.expression());
  Expression right = VORAM_TRY(s.expression());
  const bool flag = VORAM_TRY(s.flag());
  VORAM_TRY(s.finish());
  return cond::Equals{std::move(left), std::move(right), flag};
}
template <int Tag>
json::Result<cond::Comparison<Tag>> read_content(std::type_identity<cond::Comparison<Tag>>, json::Value* data) {
  // Tag doubles as the index into kConditionNames, so one template looks up the right variant name
  // for each comparison.
  Slots s = VORAM_TRY(Slots::open(data, kConditionNames[Tag], 2));
  Expression left = VORAM_TRY(s.expression());
  Expression right = VORAM_TRY(s.expression());
  VORAM_TRY(s.finish());
  return cond::Comparison<Tag>{std::move(left), std::move(right)};
}
json::Result<cond::Between> read_content(std::type_identity<cond::Between>, json::Value* data) {
  Slots s = VORAM_TRY(Slots::open(data, "Between", 3));
  Expression first = VORAM_TRY(s.expression());
  Expression second = VORAM_TRY(s.expression());
  Expression third = VORAM_TRY(s.expression());
  VORAM_TRY(s.finish());
  return cond::Between{std::move(first), std::move(second), std::move(third)};
}
template <int Tag>
json::Result<cond::TextTest<Tag>> read_content(std::type_identity<cond::TextTest<Tag>>, json::Value* data) {
  Slots s = VORAM_TRY(Slots::open(data, kConditionNames[Tag], 3));
  Expression input = VORAM_TRY(s.expression());
  std::string text = VORAM_TRY(s.text());
  const bool flag = VORAM_TRY(s.flag());
  VORAM_TRY(s.finish());
  return cond::TextTest<Tag>{std::move(input), std::move(text), flag};
}
json::Result<cond::IsEmpty> read_content(std::type_identity<cond::IsEmpty>, json::Value* data) {
  return read_newtype_as<cond::IsEmpty>(data, read_expression);
}
// Recurses through read_condition, which grows the stack, so deeply nested And/Or lists do not
// overflow it.
json::Result<std::vector<Condition>> read_condition_list(json::Value& v) { return de::read_seq(v, read_condition); }
json::Result<cond::And> read_content(std::type_identity<cond::And>, json::Value* data) {
  return read_newtype_as<cond::And>(data, read_condition_list);
}
json::Result<cond::Or> read_content(std::type_identity<cond::Or>, json::Value* data) {
  return read_newtype_as<cond::Or>(data, read_condition_list);
}
json::Result<cond::Not> read_content(std::type_identity<cond::Not>, json::Value* data) {
  return read_newtype_as<cond::Not>(data, read_condition);
}

// write_any binds the writer and returns a visitor over the alternatives. read_any forwards the
// type tag to the matching read_content overload.
constexpr auto write_any = [](json::Writer& w) { return [&w](const auto& x) { write_content(w, x); }; };
constexpr auto read_any = [](auto tag, json::Value* data) { return read_content(tag, data); };

// priority may be missing from the input; the other fields have the default kind. Field order
// fixes the indexes that the read_rule callback switches on.
constexpr de::Field kRuleFields[] = {{"condition"}, {"on_match"}, {"priority", de::FieldKind::Optional}};
constexpr de::RecordShape kRule{"Rule", kRuleFields};
constexpr de::Field kRuleSetFields[] = {{"rules"}, {"default"}};
constexpr de::RecordShape kRuleSet{"RuleSet", kRuleSetFields};

}  // namespace

void write_json(json::Writer& w, const Condition& c) {
  // Conditions nest through And, Or and Not to any depth, so each level may continue on a new
  // stack segment.
  stack::maybe_grow([&] { variant_json::write(w, c, kConditionNames, write_any(w)); });
}

void write_json(json::Writer& w, const Rule& r) {
  w.begin_object();
  w.key("condition");
  write_json(w, r.condition);
  w.key("on_match");
  write_json(w, r.on_match);
  w.key("priority");
  // The key is always written, with null when there is no priority; read_rule reads it back
  // through read_option.
  if (r.priority) w.sint(*r.priority); else w.null();
  w.end_object();
}

void write_json(json::Writer& w, const RuleSet& r) {
  w.begin_object();
  w.key("rules");
  write_list(w, r.rules);
  w.key("default");
  write_json(w, r.default_value);
  w.end_object();
}

json::Result<Condition> read_condition(json::Value& v) {
  // Reading recurses as deeply as writing, so it is wrapped the same way.
  return stack::maybe_grow([&] { return variant_json::read<Condition>(v, kConditionNames, read_any); });
}

json::Result<Rule> read_rule(json::Value& v) {
  std::optional<Condition> condition;
  std::optional<Expression> on_match;
  std::optional<std::int32_t> priority;
  // The callback receives each field's index in kRuleFields order: 0 is condition, 1 is on_match,
  // and anything else falls to priority.
  VORAM_TRY(de::read_record(v, kRule, [&](std::size_t f, json::Value& fv) -> json::Result<void> {
    switch (f) {
      case 0: condition = VORAM_TRY(read_condition(fv)); break;
      case 1: on_match = VORAM_TRY(read_expression(fv)); break;
      default: priority = VORAM_TRY(de::read_option(fv, de::read_int<std::int32_t>)); break;
    }
    return {};
  }));
  // priority stays empty when the field is absent or null; the other two are unwrapped by take.
  return Rule{take(condition), take(on_match), priority};
}

json::Result<std::vector<Rule>> read_rule_list(json::Value& v) { return de::read_seq(v, read_rule); }

json::Result<RuleSet> read_rule_set(json::Value& v) {
  std::vector<Rule> rules;
  std::optional<Expression> default_value;
  VORAM_TRY(de::read_record(v, kRuleSet, [&](std::size_t f, json::Value& fv) -> json::Result<void> {
    // Index 0 is rules; any other index is the default expression, the second field of
    // kRuleSetFields.
    if (f == 0) rules = VORAM_TRY(read_rule_list(fv)); else default_value = VORAM_TRY(read_expression(fv));
    return {};
  }));
  return RuleSet{std::move(rules), take(default_value)};
}

}  // namespace voram_client
