// The table builder's node list, copies, forks, detaching and the one-step column operations.
#include "voram_client/dsl/table_ops.hpp"

#include <cstddef>
#include <functional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <variant>

#include "column_ref.hpp"
#include "node_refs.hpp"
#include "voram_client/dsl/fork.hpp"

namespace voram_client::dsl::table_ops {
namespace {

// Column and data view of a source-column node: the identity of the column it reads.
struct SourceKey {
  ColumnName column;
  DataViewName data_view;
  friend bool operator==(const SourceKey&, const SourceKey&) = default;
};
struct SourceKeyHash {
  std::size_t operator()(const SourceKey& k) const noexcept {
    const std::size_t h = std::hash<std::string_view>{}(k.column.view());
    return h ^ (std::hash<std::string_view>{}(k.data_view.view()) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2));
  }
};

std::optional<SourceKey> source_key(const Node& node) {
  return std::visit(
      [&](const auto& spec) -> std::optional<SourceKey> {
        if constexpr (SourceColumnNodeSpec<std::remove_cvref_t<decltype(spec)>>) {
          return SourceKey{column_name(spec, node.name), data_view_name(spec)};
        } else {
          return std::nullopt;
        }
      },
      node.spec);
}

// Two source-column specs of one key read the same values when they are of one kind and agree on
// everything else they hold.
bool reads_same_values(const NodeSpec& a, const NodeSpec& b) {
  if (a.index() != b.index()) return false;
  if (const auto* x = std::get_if<sql_value::SqlValueNode>(&a)) {
    const auto& y = std::get<sql_value::SqlValueNode>(b);
    return x->sql_projection == y.sql_projection && x->data_type == y.data_type;
  }
  if (const auto* x = std::get_if<GraphQlArrayParam>(&a)) {
    const auto& y = std::get<GraphQlArrayParam>(b);
    return x->param_name == y.param_name && x->value == y.value && x->data_type == y.data_type;
  }
  const auto& x = std::get<http_value::HttpValueNode>(a);
  const auto& y = std::get<http_value::HttpValueNode>(b);
  return x.params == y.params && x.data_type == y.data_type;
}

}  // namespace

std::vector<Node> deduplicate_source_nodes(std::vector<Node> nodes) {
  if (nodes.empty()) return nodes;
  const std::size_t count = nodes.size();

  // Unique names, the target excepted. Views stay valid: moving a node keeps its name's text.
  const std::string_view target = nodes.back().name.view();
  std::unordered_set<std::string_view> seen;
  seen.reserve(count);
  std::vector<Node> kept;
  kept.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    Node& node = nodes[i];
    if (i + 1 < count && node.name.view() == target) continue;
    if (!seen.insert(node.name.view()).second) continue;
    kept.push_back(std::move(node));
  }

  // Source columns read alike: every one but the first of its kind is renamed to the first.
  std::unordered_map<SourceKey, std::vector<std::size_t>, SourceKeyHash> groups;
  std::unordered_map<NodeName, NodeName> renames;
  std::vector<bool> dropped(kept.size(), false);
  for (std::size_t i = 0; i < kept.size(); ++i) {
    std::optional<SourceKey> key = source_key(kept[i]);
    if (!key) continue;
    std::vector<std::size_t>& firsts = groups[std::move(*key)];
    const bool is_target = i + 1 == kept.size();
    bool merged = false;
    for (std::size_t first : firsts) {
      if (!is_target && reads_same_values(kept[first].spec, kept[i].spec)) {
        renames.emplace(kept[i].name, kept[first].name);
        dropped[i] = true;
        merged = true;
        break;
      }
    }
    if (!merged) firsts.push_back(i);
  }
  if (renames.empty()) return kept;

  auto repoint = [&](ValueNodeRef& ref) {
    if (auto it = renames.find(ref.node); it != renames.end()) ref.node = it->second;
  };
  std::vector<Node> out;
  out.reserve(kept.size() - renames.size());
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (dropped[i]) continue;
    node_refs::each(kept[i].spec, repoint);
    out.push_back(std::move(kept[i]));
  }
  return out;
}

std::vector<Node> TableBuilder::build() && {
  nodes.push_back(Node{std::move(table_name), NodeSpec(std::move(table)), std::nullopt});
  return deduplicate_source_nodes(std::move(nodes));
}

ForkBuilder<TableBuilder> TableBuilder::fork() && {
  NodeName name(gen_rand_id("fork_"));
  Fork spec{outputs()};
  return ForkBuilder<TableBuilder>{{}, std::move(*this), std::move(spec), std::move(name)};
}

TableBuilder TableBuilder::detach(NodeName name) && {
  return TableBuilder{{}, Table{outputs(), {}}, std::move(name)};
}

TableBuilder TableBuilder::with_column(std::string_view name, Expression expression) && {
  std::vector<std::pair<std::string, Expression>> one;
  one.emplace_back(name, std::move(expression));
  with_columns_in_place(std::move(one));
  return std::move(*this);
}

TableBuilder& TableBuilder::select_in_place(const std::vector<std::string>& names) {
  table_op::Select step;
  step.columns.reserve(names.size());
  for (const std::string& name : names) {
    ColumnName column(name);
    Expression read = column_ref(column);
    step.columns.emplace_back(std::move(column), std::move(read));
  }
  table.table_operations.emplace_back(std::move(step));
  return *this;
}

TableBuilder& TableBuilder::select_as_in_place(std::vector<std::pair<Expression, std::string>> selections) {
  table_op::Select step;
  step.columns.reserve(selections.size());
  for (auto& [expression, name] : selections) step.columns.emplace_back(ColumnName(name), std::move(expression));
  table.table_operations.emplace_back(std::move(step));
  return *this;
}

TableBuilder& TableBuilder::rename_in_place(const std::vector<std::pair<std::string, std::string>>& renames) {
  std::unordered_map<std::string_view, std::string_view> new_names;
  for (const auto& [old_name, new_name] : renames) new_names.insert_or_assign(old_name, new_name);
  table_op::Select step;
  for (const ValueNodeRef& ref : outputs()) {
    auto it = new_names.find(ref.column.view());
    ColumnName name = it == new_names.end() ? ref.column : ColumnName(it->second);
    step.columns.emplace_back(std::move(name), column_ref(ref.column));
  }
  table.table_operations.emplace_back(std::move(step));
  return *this;
}

TableBuilder& TableBuilder::drop_many_in_place(const std::vector<std::string>& names) {
  const std::unordered_set<std::string_view> drop(names.begin(), names.end());
  table_op::Select step;
  for (const ValueNodeRef& ref : outputs()) {
    if (!drop.contains(ref.column.view())) step.columns.emplace_back(ref.column, column_ref(ref.column));
  }
  table.table_operations.emplace_back(std::move(step));
  return *this;
}

TableBuilder& TableBuilder::drop_in_place(std::string_view name) {
  return drop_many_in_place({std::string(name)});
}

TableBuilder& TableBuilder::with_columns_in_place(std::vector<std::pair<std::string, Expression>> columns) {
  table_op::WithColumns step;
  step.columns.reserve(columns.size());
  for (auto& [name, expression] : columns) step.columns.emplace_back(ColumnName(name), std::move(expression));
  table.table_operations.emplace_back(std::move(step));
  return *this;
}

TableBuilder& TableBuilder::with_columns_in_place(std::vector<std::pair<std::string, PredicateValue>> columns) {
  std::vector<std::pair<std::string, Expression>> expressions;
  expressions.reserve(columns.size());
  for (auto& [name, value] : columns) {
    expressions.emplace_back(std::move(name), Expression(voram_client::expr::Value{std::move(value)}));
  }
  return with_columns_in_place(std::move(expressions));
}

TableBuilder& TableBuilder::filter_in_place(Condition condition) {
  table.table_operations.emplace_back(table_op::Filter{std::move(condition)});
  return *this;
}

}  // namespace voram_client::dsl::table_ops
