// The table builder's node list, copies, forks, detaching and the one-step column operations.
#include "voram_client/dsl/table_ops.hpp"

#include <cstddef>
#include <iterator>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "column_ref.hpp"
#include "node_refs.hpp"
#include "voram_client/dsl/fork.hpp"

namespace voram_client::dsl::table_ops {

// An empty list comes back unchanged. Otherwise the last node is the target that a fresh index
// places last: nodes alike it are dropped, so are repeats among alike nodes of one name, and
// source columns reading the same values may collapse into one.
std::vector<Node> deduplicate_source_nodes(std::vector<Node> nodes) {
  if (nodes.empty()) return nodes;
  Node last = std::move(nodes.back());
  nodes.pop_back();
  NodeList list(std::move(nodes));
  NodeIndex{}.close(list, std::move(last));
  return std::move(list).take();
}

// The open table becomes a node named table_name, placed last by the index after nodes alike it
// are dropped. The cached outputs are reset because the table they were folded from has just been
// moved out.
void TableBuilder::close() {
  index_.close(nodes, Node{std::move(table_name), NodeSpec(std::move(table)), std::nullopt});
  outputs_.reset();
}

std::vector<Node> TableBuilder::build() && {
  close();
  return std::move(nodes).take();
}

// After the same close as build(), the index is asked for a name borne by differing nodes. When
// several names conflict, the one with the earliest listed bearer is returned as the error.
Result<std::vector<Node>, NodeName> TableBuilder::build_checked() && {
  close();
  if (std::optional<NodeName> conflict = index_.conflict()) return Err(std::move(*conflict));
  return std::move(nodes).take();
}

// Only `other` is closed; this builder's open table stays open. Our nodes stay in front of
// other's, so other's index is kept only when it has seen more names, and its positions are then
// shifted by our count. Whichever list is longer keeps its storage and takes the shorter one,
// moving fewer nodes.
void TableBuilder::append_built(TableBuilder other) {
  other.close();
  const std::size_t before = nodes.size();
  if (other.index_.size() > index_.size()) {
    index_ = std::move(other.index_);
    index_.shift(before);
  }
  if (other.nodes.size() > nodes.size()) {
    other.nodes.prepend(std::move(nodes));
    nodes = std::move(other.nodes);
  } else {
    nodes.append(std::move(other.nodes));
  }
}

// Any cached output columns belong to the old table and must be dropped, or outputs() could fold
// the new table's steps onto them.
void TableBuilder::replace_table(Table replacement) {
  table = std::move(replacement);
  outputs_.reset();
}

// The fork spec holds the current outputs. The builder moves into the ForkBuilder unclosed, so its
// open table is still pending there.
ForkBuilder<TableBuilder> TableBuilder::fork() && {
  NodeName name(gen_rand_id("fork_"));
  Fork spec{outputs()};
  return ForkBuilder<TableBuilder>{{}, std::move(*this), std::move(spec), std::move(name)};
}

// The new table reads this table's current output references with no steps of its own, under the
// given name.
TableBuilder TableBuilder::detach(NodeName name) && {
  return TableBuilder({}, Table{outputs(), {}}, std::move(name));
}

TableBuilder TableBuilder::with_column(std::string_view name, Expression expression) && {
  std::vector<std::pair<std::string, Expression>> one;
  one.emplace_back(name, std::move(expression));
  with_columns_in_place(std::move(one));
  return std::move(*this);
}

// The Select's output is exactly these columns in this order, each read by name from the step
// before. Names not among the current outputs are still added.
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

// A later pair for the same old name overrides an earlier one. Every current output is kept in
// place, and those not in the map keep their names. For example, outputs a,b with {a→x} give
// Select x=a, b=b.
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

// Names missing from the outputs are ignored. The survivors keep their order.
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

// Folding a WithColumns removes every live column of each name before appending it. A replaced
// column therefore moves to the end: outputs a,b,c with b give a,c,b.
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

// A filter leaves the output columns as they are, since folding skips it.
TableBuilder& TableBuilder::filter_in_place(Condition condition) {
  table.table_operations.emplace_back(table_op::Filter{std::move(condition)});
  return *this;
}

}  // namespace voram_client::dsl::table_ops
