// The value-node references held by plan nodes, handed one by one to a function that may change
// them. Only places that hold references are visited; node names (a join's sides, a union's
// inputs, a derived node's dependencies) are not.
#pragma once

#include <type_traits>
#include <variant>

#include "voram_client/node.hpp"
#include "voram_client/value_node_refs_visitors.hpp"

namespace voram_client::dsl::node_refs {

// Sum, Avg, Median and Unique: their column; the weighted kinds: value, then weight.
template <class F>
void each(Aggregation& aggregation, F& f) {
  std::visit(
      [&](auto& a) {
        if constexpr (requires { a.weight; }) {
          f(a.value);
          f(a.weight);
        } else {
          f(a.column);
        }
      },
      aggregation);
}

// The aggregated column: the column of Sum, Avg, Median and Unique, the value of the weighted kinds.
inline const ValueNodeRef& first(const Aggregation& aggregation) {
  return std::visit(
      [](const auto& a) -> const ValueNodeRef& {
        if constexpr (requires { a.weight; }) {
          return a.value;
        } else {
          return a.column;
        }
      },
      aggregation);
}

// Attributes, each aggregation's references, then every reference in the filter.
template <class F>
void each(GroupBy& spec, F& f) {
  for (ValueNodeRef& ref : spec.attributes) f(ref);
  for (Aggregation& aggregation : spec.value_nodes) each(aggregation, f);
  visit_value_node_refs_mut(spec.filter, f);
}

template <class F>
void each(Table& table, F& f) {
  for (ValueNodeRef& ref : table.value_nodes) f(ref);
  for (TableOperation& op : table.table_operations) {
    std::visit(
        [&](auto& step) {
          using S = std::remove_cvref_t<decltype(step)>;
          if constexpr (std::is_same_v<S, table_op::Sort>) {
            for (table::SortBy& key : step.keys) visit_value_node_refs_mut(key.by, f);
          } else if constexpr (std::is_same_v<S, table_op::Filter>) {
            visit_value_node_refs_mut(step.condition, f);
          } else if constexpr (std::is_same_v<S, table_op::Select> || std::is_same_v<S, table_op::WithColumns>) {
            for (auto& column : step.columns) visit_value_node_refs_mut(column.second, f);
          }
        },
        op);
  }
}

// Every reference of a node spec, kind by kind; a generic spec through its own walk.
template <class F>
void each(NodeSpec& spec, F& f) {
  std::visit(
      [&](auto& s) {
        using S = std::remove_cvref_t<decltype(s)>;
        if constexpr (std::is_same_v<S, DerivedNode>) {
          for (Rule& rule : s.rule_set.rules) {
            visit_value_node_refs_mut(rule.condition, f);
            visit_value_node_refs_mut(rule.on_match, f);
          }
          visit_value_node_refs_mut(s.rule_set.default_value, f);
        } else if constexpr (std::is_same_v<S, Join>) {
          for (auto& [left, right] : s.join_on) {
            visit_value_node_refs_mut(left, f);
            visit_value_node_refs_mut(right, f);
          }
        } else if constexpr (std::is_same_v<S, Fork>) {
          for (ValueNodeRef& ref : s.value_nodes) f(ref);
        } else if constexpr (std::is_same_v<S, GroupBy> || std::is_same_v<S, Table>) {
          each(s, f);
        } else if constexpr (std::is_same_v<S, Unpivot>) {
          for (ValueNodeRef& ref : s.retained_columns) f(ref);
          for (ColumnMapping& mapping : s.column_mappings) {
            if (auto* by_name = std::get_if<column_mapping_source::ByName>(&mapping.source)) {
              f(by_name->column);
            } else {
              for (ValueNodeRef& ref : std::get<column_mapping_source::ByDataType>(mapping.source).potential_sources) {
                f(ref);
              }
            }
          }
        } else if constexpr (std::is_same_v<S, NodeSpec::Generic>) {
          FnVisitor<F> visitor(f);
          s->visit_value_node_refs_mut(visitor);
        }
        // The source-column kinds and Union hold no references.
      },
      spec);
}

}  // namespace voram_client::dsl::node_refs
