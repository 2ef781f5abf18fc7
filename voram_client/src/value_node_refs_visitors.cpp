// One walk serves both visitors: instantiated over a const tree for reading and over a changeable
// one for rewriting, so the two meet the same references in the same order.
#include "voram_client/value_node_refs_visitors.hpp"

#include <type_traits>
#include <variant>

#include "voram_client/stack.hpp"

namespace voram_client {
namespace {

// Both types are compared with cv qualifiers and references removed, so the const alternatives
// seen by the read-only walk take the same branches as the mutable ones.
template <class T, class U>
constexpr bool is = std::is_same_v<std::remove_cvref_t<T>, U>;

// `Sink` receives each reference: a `ValueNodeRef&` or a `const ValueNodeRef&`.
template <class Sink>
struct Walk {
  // Walk owns a copy of the sink, and each sink holds only a reference to the caller's visitor.
  Sink sink;

  template <class E>
  void expression(E& e) {
    // Expressions and conditions recurse into each other, and both entry points go through
    // stack::maybe_grow before std::visit dispatches on the alternative returned by base().
    stack::maybe_grow([&] { std::visit([&](auto& x) { expression_variant(x); }, e.base()); });
  }
  template <class C>
  void condition(C& c) {
    stack::maybe_grow([&] { std::visit([&](auto& x) { condition_variant(x); }, c.base()); });
  }
  template <class List>
  void expressions(List& list) {
    for (auto& e : list) expression(e);
  }

  template <class X>
  void expression_variant(X& x) {
    // Children are visited in declaration order, left before right. Both instantiations share this
    // code, so the two visitors meet the references in the same sequence.
    if constexpr (is<X, expr::StringConcat> || is<X, expr::Coalesce>) {
      expressions(x.expressions);
    } else if constexpr (is<X, expr::Null> || is<X, expr::Round> || is<X, expr::Sort>) {
      expression(*x.input);
    } else if constexpr (is<X, expr::BinaryExpression>) {
      expression(*x.left);
      expression(*x.right);
    } else if constexpr (is<X, expr::MathFn> || is<X, expr::AggExpression> || is<X, expr::StringFn>) {
      std::visit([&](auto& fn) { function(fn); }, as_variant(x));
    } else if constexpr (is<X, expr::Value>) {
      // A reference comes only from a Value whose literal holds a literal::Node; the sink receives
      // that node's `column` member. Every other kind of literal contributes nothing.
      if (auto* node = std::get_if<literal::Node>(&x.value)) sink(node->column);
    } else if constexpr (is<X, expr::Over>) {
      expression(*x.input);
      // partition_by and order_by are optional, and for order_by only the expressions in its
      // `first` member are walked.
      if (x.partition_by) expressions(*x.partition_by);
      if (x.order_by) expressions(x.order_by->first);
    } else if constexpr (is<X, expr::RuleSet>) {
      auto& rule_set = *x.rule_set;
      // Each rule's condition is walked before its on_match, and the default value comes after all
      // the rules.
      for (auto& rule : rule_set.rules) {
        condition(rule.condition);
        expression(rule.on_match);
      }
      expression(rule_set.default_value);
    } else if constexpr (is<X, expr::Condition>) {
      condition(*x.condition);
    } else {
      // Any expression alternative without a branch above fails to compile here; RowNumber itself
      // holds nothing to walk.
      static_assert(is<X, expr::RowNumber>);
    }
  }

  // The function held by MathFn, AggExpression and StringFn.
  template <class X>
  static auto& as_variant(X& x) {
    // MathFn and StringFn keep their function in `fn`, and AggExpression keeps it in `agg`; the
    // returned reference keeps the constness of `x`.
    if constexpr (is<X, expr::MathFn> || is<X, expr::StringFn>) {
      return x.fn;
    } else {
      return x.agg;
    }
  }

  // Every function's operands are owned children, in declaration order.
  template <class F>
  void function(F& f) {
    using T = std::remove_cvref_t<F>;
    if constexpr (is<T, math_fn::Pow>) {
      expression(*f.input);
      expression(*f.power);
    } else if constexpr (is<T, agg_expr::Len>) {
    } else if constexpr (is<T, string_fn::Zfill>) {
      expression(*f.input);
      expression(*f.len);
    } else if constexpr (is<T, string_fn::ReplaceN>) {
      expression(*f.input);
      expression(*f.pattern);
      expression(*f.value);
    } else if constexpr (is<T, string_fn::StripChars> || is<T, string_fn::StripCharsEnd> ||
                         is<T, string_fn::StripCharsStart>) {
      expression(*f.input);
      expression(*f.chars);
    } else if constexpr (is<T, string_fn::StripPrefix>) {
      expression(*f.input);
      expression(*f.prefix);
    } else if constexpr (is<T, string_fn::StripSuffix>) {
      expression(*f.input);
      expression(*f.suffix);
    } else {
      // Any function not named above is walked through its `input` only.
      expression(*f.input);
    }
  }

  template <class X>
  void condition_variant(X& x) {
    if constexpr (is<X, cond::Equals> || is<X, cond::Less> || is<X, cond::LessOrEqual> || is<X, cond::Greater> ||
                  is<X, cond::GreaterOrEqual>) {
      // The comparison conditions hold their operands by value, so unlike the expression branches
      // there is no dereference.
      expression(x.left);
      expression(x.right);
    } else if constexpr (is<X, cond::Between>) {
      expression(x.first);
      expression(x.second);
      expression(x.third);
    } else if constexpr (is<X, cond::StartsWith> || is<X, cond::EndsWith> || is<X, cond::Contains> ||
                         is<X, cond::IsEmpty>) {
      expression(x.input);
    } else if constexpr (is<X, cond::And> || is<X, cond::Or>) {
      // Every condition of an And or an Or is walked in list order.
      for (auto& c : x.conditions) condition(c);
    } else if constexpr (is<X, cond::Not>) {
      condition(*x.condition);
    } else {
      // Likewise, a new condition alternative has to be given a branch before this compiles; True
      // and False carry no operands.
      static_assert(is<X, cond::True> || is<X, cond::False>);
    }
  }
};

// MutSink forwards each reference to visit_value_node_refs_mut, and ReadSink below forwards it to
// visit_value_node_refs.
struct MutSink {
  ValueNodeRefVisitor& visitor;
  void operator()(ValueNodeRef& ref) const { visitor.visit_value_node_refs_mut(ref); }
};
struct ReadSink {
  ValueNodeRefVisitorImmutable& visitor;
  void operator()(const ValueNodeRef& ref) const { visitor.visit_value_node_refs(ref); }
};

}  // namespace

// Each call builds a fresh Walk around the visitor, so the visitor only has to outlive the call.
void visit_value_node_refs_mut(Expression& e, ValueNodeRefVisitor& visitor) { Walk<MutSink>{{visitor}}.expression(e); }
void visit_value_node_refs_mut(Condition& c, ValueNodeRefVisitor& visitor) { Walk<MutSink>{{visitor}}.condition(c); }
void visit_value_node_refs(const Expression& e, ValueNodeRefVisitorImmutable& visitor) {
  Walk<ReadSink>{{visitor}}.expression(e);
}
void visit_value_node_refs(const Condition& c, ValueNodeRefVisitorImmutable& visitor) {
  Walk<ReadSink>{{visitor}}.condition(c);
}

}  // namespace voram_client
