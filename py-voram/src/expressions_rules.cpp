// The class Condition and the when-then-otherwise chain: when_condition, WhenBuilder,
// ThenBuilder and ChainedWhenBuilder.
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "binding/entry.hpp"
#include "expressions.hpp"
#include "expressions_values.hpp"
#include "voram_py_core/expression_rules.hpp"

namespace voram_py {

using vpy::PyResult;
using vpy::Ref;
using voram_client::Condition;
using voram_client::Expression;
using voram_client::Rule;

namespace {

namespace vc = voram_client;

// A Condition object, or an Expression standing for one; nothing else.
PyResult<Condition> condition_argument(PyObject* obj) {
  // An instance of Condition, or of a class derived from it, is copied out as it stands. If that
  // copy fails, its error is dropped and the object is tried as an Expression next, so the
  // TypeError below is the only error raised here.
  if (vpy::PyClass<PyCondition>::check(obj)) {
    if (auto condition = attempt<vpy::CopyOf<PyCondition>>(obj)) return std::move(condition->value);
  }
  // Any Expression instance is handed to expression_to_condition. No test that it is boolean is
  // made here.
  if (auto expression = attempt_expression(obj)) return voram_py_core::expression_to_condition(std::move(*expression));
  return vpy::raise(PyExc_TypeError, "when() requires a Condition or boolean Expression");
}

// The value of a rule or of the default. The order matters: a bool before an int (True is never
// Int 1), a str before the numbers, and an int too large for 64 bits becomes a float.
PyResult<Expression> rule_value(PyObject* obj, std::string_view operation) {
  // An Expression is used as it is. Only objects that are not Expressions become literals.
  if (auto expression = attempt_expression(obj)) return std::move(*expression);
  if (auto flag = attempt_bool(obj)) return literal(vc::literal::Bool{*flag});
  if (auto text = attempt_text(obj)) return literal(vc::literal::String{std::move(*text)});
  if (auto integer = attempt_int(obj)) return literal(vc::literal::Int{*integer});
  // This is reached by a float, and by an int whose 64-bit conversion failed and was dropped. For
  // example, 2**70 skips attempt_int and becomes Dec 1.180591620717411e21.
  if (auto number = attempt_float(obj)) return literal(vc::literal::Dec{*number});
  // The operation is "then()" or "otherwise()", so a caller reads, for example, "then() value must
  // be Expression, str, int, float, or bool".
  std::string message(operation);
  message += " value must be Expression, str, int, float, or bool";
  return vpy::raise(PyExc_TypeError, message);
}

// The third member of Rule is value-initialised here.
Rule rule(Condition condition, Expression on_match) { return Rule{std::move(condition), std::move(on_match), {}}; }

// This starts the rule list afresh with one rule: the WhenBuilder's condition paired with the
// value. The WhenBuilder is only read, so calling then() twice on it yields two separate
// ThenBuilders.
PyResult<Ref> when_then(PyObject* self, const vpy::CallArgs& call) {
  static constexpr vpy::Params<1> params{"WhenBuilder.then()", {"value"}};
  auto args = VPY_TRY(params.bind(call));
  auto receiver = VPY_TRY(vpy::PyClass<PyWhenBuilder>::shared(self));
  Expression value = VPY_TRY(rule_value(args.raw(0), "then()"));
  vc::SharedList<Rule> rules;
  // The pending condition is passed by value from an lvalue, so it is copied and the builder keeps
  // its own.
  rules.push_back(rule(receiver->pending, std::move(value)));
  return vpy::PyClass<PyThenBuilder>::wrap(PyThenBuilder{std::move(rules)});
}

// This pairs the rules so far with a new pending condition. The result offers only then(), so
// every when() must be followed by a value before the chain can be finished.
PyResult<Ref> then_when(PyObject* self, const vpy::CallArgs& call) {
  static constexpr vpy::Params<1> params{"ThenBuilder.when()", {"condition"}};
  auto args = VPY_TRY(params.bind(call));
  auto receiver = VPY_TRY(vpy::PyClass<PyThenBuilder>::shared(self));
  // The condition is checked before any builder is made. A bad argument therefore creates no
  // object.
  Condition condition = VPY_TRY(condition_argument(args.raw(0)));
  return vpy::PyClass<PyChainedWhenBuilder>::wrap(PyChainedWhenBuilder{receiver->rules, std::move(condition)});
}

// This ends the chain. It returns a plain Expression holding the RuleSet of every rule collected,
// plus the fallback, rather than another builder.
PyResult<Ref> then_otherwise(PyObject* self, const vpy::CallArgs& call) {
  static constexpr vpy::Params<1> params{"ThenBuilder.otherwise()", {"value"}};
  auto args = VPY_TRY(params.bind(call));
  auto receiver = VPY_TRY(vpy::PyClass<PyThenBuilder>::shared(self));
  Expression fallback = VPY_TRY(rule_value(args.raw(0), "otherwise()"));
  return wrap(vc::expr::RuleSet{vc::RuleSet{receiver->rules, std::move(fallback)}});
}

// Trace: when_condition(a).then(1) gives the rules [a→1]. Then .when(b) carries [a→1] with b
// pending. This then(2) appends b→2, giving [a→1, b→2], and otherwise(0) wraps those rules with
// the fallback 0.
PyResult<Ref> chained_then(PyObject* self, const vpy::CallArgs& call) {
  static constexpr vpy::Params<1> params{"ChainedWhenBuilder.then()", {"value"}};
  auto args = VPY_TRY(params.bind(call));
  auto receiver = VPY_TRY(vpy::PyClass<PyChainedWhenBuilder>::shared(self));
  Expression value = VPY_TRY(rule_value(args.raw(0), "then()"));
  // The list is copied into a local before the append, because the receiver is only held shared
  // and is not written.
  vc::SharedList<Rule> rules = receiver->rules;
  rules.push_back(rule(receiver->pending, std::move(value)));
  return vpy::PyClass<PyThenBuilder>::wrap(PyThenBuilder{std::move(rules)});
}

// WhenBuilder offers then() alone, so otherwise() cannot directly follow a when clause. Each table
// ends with the null sentinel that Python requires.
PyMethodDef when_methods[] = {
    VPY_FASTCALL("then", when_then,
                 "then($self, value)\n--\n\n"
                 "Specifies the value to return when the condition is true\n"
                 "Accepts Expression, str, int, float, or bool"),
    {nullptr, nullptr, 0, nullptr},
};

PyMethodDef then_methods[] = {
    VPY_FASTCALL("when", then_when, "when($self, condition)\n--\n\nAdds another conditional clause to the chain"),
    VPY_FASTCALL("otherwise", then_otherwise,
                 "otherwise($self, value)\n--\n\n"
                 "Sets a default value and constructs the finished rule set\n"
                 "Accepts Expression, str, int, float, or bool"),
    {nullptr, nullptr, 0, nullptr},
};

PyMethodDef chained_methods[] = {
    VPY_FASTCALL("then", chained_then,
                 "then($self, value)\n--\n\n"
                 "Specifies the value to return when the current condition is true\n"
                 "Accepts Expression, str, int, float, or bool"),
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

// This is the entry point of the chain. The module object passed as the first argument is ignored.
PyResult<Ref> when_condition(PyObject*, const vpy::CallArgs& call) {
  static constexpr vpy::Params<1> params{"when_condition()", {"condition"}};
  auto args = VPY_TRY(params.bind(call));
  Condition condition = VPY_TRY(condition_argument(args.raw(0)));
  return vpy::PyClass<PyWhenBuilder>::wrap(PyWhenBuilder{std::move(condition)});
}

// Each class_def builds its definition once, in a function-local static, and returns the same
// object on every call.
const vpy::ClassDef& PyCondition::class_def() {
  static const vpy::ClassDef def{.name = "Condition", .doc = "Python wrapper for Condition"};
  return def;
}

const vpy::ClassDef& PyWhenBuilder::class_def() {
  static const vpy::ClassDef def{.name = "WhenBuilder",
                                 .doc = "Builder that requires a `then` clause after a `when` clause",
                                 .methods = when_methods};
  return def;
}

const vpy::ClassDef& PyThenBuilder::class_def() {
  static const vpy::ClassDef def{
      .name = "ThenBuilder",
      .doc = "Builder that allows chaining more `when` clauses or finishing with `otherwise`",
      .methods = then_methods};
  return def;
}

const vpy::ClassDef& PyChainedWhenBuilder::class_def() {
  static const vpy::ClassDef def{.name = "ChainedWhenBuilder",
                                 .doc = "Builder for chained when clauses that requires a `then` clause",
                                 .methods = chained_methods};
  return def;
}

}  // namespace voram_py
