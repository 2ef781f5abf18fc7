// Conditions, rules and rule sets of a plan, with their JSON form. The layout conventions are
// those of expressions.hpp: `Condition` derives from `std::variant`, one struct per variant in
// namespace `cond::`, in declaration order.
//
// Unnamed members are named by role: the two operands of a comparison `left` and `right`; the
// three operands of `Between` `first`, `second` and `third` (their order is only carried); the
// tested expression of `IsEmpty` and the string tests `input`, their text `text`; the carried
// boolean of `Equals` and the string tests `flag` (false from the system's own constructors).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "voram_client/expressions.hpp"

namespace voram_client {

namespace cond {
struct Equals {
  Expression left;
  Expression right;
  bool flag = false;
};
template <int Tag>
struct Comparison {
  Expression left;
  Expression right;
};
using Less = Comparison<1>;
using LessOrEqual = Comparison<2>;
using Greater = Comparison<3>;
using GreaterOrEqual = Comparison<4>;
struct Between {
  Expression first;
  Expression second;
  Expression third;
};
template <int Tag>
struct TextTest {
  Expression input;
  std::string text;
  bool flag = false;
};
using StartsWith = TextTest<6>;
using EndsWith = TextTest<7>;
using Contains = TextTest<8>;
struct IsEmpty {
  Expression input;
};
struct True {};
struct False {};
// Every listed condition holds; the empty list is valid.
struct And {
  SharedList<Condition> conditions;
};
// At least one listed condition holds; the empty list is valid.
struct Or {
  SharedList<Condition> conditions;
};
struct Not {
  SharedBox<Condition> condition;
};
}  // namespace cond

struct Condition
    : std::variant<cond::Equals, cond::Less, cond::LessOrEqual, cond::Greater, cond::GreaterOrEqual,
                   cond::Between, cond::StartsWith, cond::EndsWith, cond::Contains, cond::IsEmpty, cond::True,
                   cond::False, cond::And, cond::Or, cond::Not> {
  using variant::variant;
  using Base = variant;

  // As for Expression: a copy shares the parts of `other`; a move assignment may take a part of
  // the target itself.
  Condition(const Condition& other);
  Condition(Condition&& other) noexcept;
  Condition& operator=(const Condition& other);
  Condition& operator=(Condition&& other) noexcept;
  ~Condition();

  Base& base() noexcept { return *this; }
  const Base& base() const noexcept { return *this; }
};
inline constexpr std::string_view kConditionNames[] = {
    "Equals", "Less", "LessOrEqual", "Greater", "GreaterOrEqual", "Between", "StartsWith", "EndsWith",
    "Contains", "IsEmpty", "True", "False", "And", "Or", "Not"};

struct Rule {
  Condition condition;
  Expression on_match;
  std::optional<std::int32_t> priority{};
};

// The rules in the order given; `default_value` applies when no rule does.
struct RuleSet {
  SharedList<Rule> rules;
  Expression default_value;
};

// ---------------------------------------------------------------- JSON form

void write_json(json::Writer& w, const Condition& c);
// One rule, as it stands in the list of its rule set.
void write_json(json::Writer& w, const Rule& r);
void write_json(json::Writer& w, const RuleSet& r);

json::Result<Condition> read_condition(json::Value& v);
json::Result<Rule> read_rule(json::Value& v);
// An array of rules (expected text "a sequence").
json::Result<std::vector<Rule>> read_rule_list(json::Value& v);
json::Result<RuleSet> read_rule_set(json::Value& v);

}  // namespace voram_client
