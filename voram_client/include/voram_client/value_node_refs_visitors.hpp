// Walks over the value-node references inside expressions and conditions: every `ValueNodeRef`
// is handed to a visitor that reads it or rewrites it in place.
//
// Both walks meet the same references in the same order: the members of each variant in
// declaration order, depth first, lists in element order, absent optional members skipped. Only a
// `Node` literal holds a reference. A rule set hands over each rule's condition, then its result,
// and its default last.
#pragma once

#include <concepts>
#include <utility>
#include <vector>

#include "voram_client/conditions.hpp"
#include "voram_client/expressions.hpp"
#include "voram_client/names.hpp"

namespace voram_client {

// Called once per reference; may change it.
class ValueNodeRefVisitor {
 public:
  virtual void visit_value_node_refs_mut(ValueNodeRef& ref) = 0;

 protected:
  ~ValueNodeRefVisitor() = default;
};

// Called once per reference, for reading.
class ValueNodeRefVisitorImmutable {
 public:
  virtual void visit_value_node_refs(const ValueNodeRef& ref) = 0;

 protected:
  ~ValueNodeRefVisitorImmutable() = default;
};

void visit_value_node_refs_mut(Expression& e, ValueNodeRefVisitor& visitor);
void visit_value_node_refs_mut(Condition& c, ValueNodeRefVisitor& visitor);
void visit_value_node_refs(const Expression& e, ValueNodeRefVisitorImmutable& visitor);
void visit_value_node_refs(const Condition& c, ValueNodeRefVisitorImmutable& visitor);

// Any function object taking a changeable reference serves as a rewriting visitor.
template <class F>
class FnVisitor final : public ValueNodeRefVisitor {
 public:
  explicit FnVisitor(F& f) : f_(f) {}
  void visit_value_node_refs_mut(ValueNodeRef& ref) override { f_(ref); }

 private:
  F& f_;
};

template <class T, class F>
  requires(std::same_as<T, Expression> || std::same_as<T, Condition>) && std::invocable<F&, ValueNodeRef&>
void visit_value_node_refs_mut(T& value, F&& f) {
  FnVisitor<std::remove_reference_t<F>> visitor(f);
  visit_value_node_refs_mut(value, static_cast<ValueNodeRefVisitor&>(visitor));
}

// Points every reference at `node`, keeping its column.
class NodeRefSwapper final : public ValueNodeRefVisitor {
 public:
  explicit NodeRefSwapper(NodeName node) : node_(std::move(node)) {}
  void visit_value_node_refs_mut(ValueNodeRef& ref) override { ref.node = node_; }

 private:
  NodeName node_;
};

// Appends a copy of every reference met, repeats included, in the order of the walk.
class DependencyCollector final : public ValueNodeRefVisitorImmutable {
 public:
  DependencyCollector() = default;
  void visit_value_node_refs(const ValueNodeRef& ref) override { refs_.push_back(ref); }
  const std::vector<ValueNodeRef>& refs() const noexcept { return refs_; }
  std::vector<ValueNodeRef> take() && { return std::move(refs_); }

 private:
  std::vector<ValueNodeRef> refs_;
};

}  // namespace voram_client
