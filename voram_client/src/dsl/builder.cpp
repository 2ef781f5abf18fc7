/*
 * Turns a Builder's collected pieces into a TableBuilder. The pieces are plain source references,
 * ready source nodes, derived columns and column mappings. The result holds the plan nodes those
 * pieces need and one table whose only operation is a Select with one column per mapping. Every
 * Builder method here consumes the builder by rvalue, so it is moved through with_source_columns
 * and ends in to_table or to_table_named.
 */
#include "voram_client/dsl/builder.hpp"

#include <optional>
#include <string>

#include "column_ref.hpp"

namespace voram_client::dsl {
namespace {

// `table_name` absent: drawn after the derived columns' names.
table_ops::TableBuilder assemble(Builder&& b, std::optional<NodeName> table_name) {
  // Value nodes keep this order: the plain source references, then each entry's reference, then
  // one per derived column; nodes holds only entries' and derived nodes.
  std::vector<Node> nodes;
  std::vector<ValueNodeRef> value_nodes = std::move(b.source_refs);
  for (auto& [ref, node] : b.source_node_entries) {
    value_nodes.push_back(std::move(ref));
    nodes.push_back(std::move(node));
  }
  for (auto& [column, derived] : b.derived_columns) {
    std::string prefix(column.view());
    prefix += '_';
    // For a column price the name starts price_ and gen_rand_id appends its random suffix.
    NodeName name(gen_rand_id(prefix));
    // name is copied here before the next line moves it, so reference and node share the name.
    value_nodes.emplace_back(name, std::move(column));
    nodes.push_back(Node{std::move(name), NodeSpec(std::move(derived)), std::nullopt});
  }
  table_op::Select projection;
  projection.columns.reserve(b.column_mappings.size());
  // output is moved out while source stays to build the projected expression.
  for (dsl::ColMapping& mapping : b.column_mappings) {
    projection.columns.emplace_back(std::move(mapping.output), column_ref(mapping.source));
  }
  Table table{std::move(value_nodes), {}};
  table.table_operations.emplace_back(std::move(projection));
  if (!table_name) table_name = NodeName(gen_rand_id("tbl_from_source_nodes_"));
  return table_ops::TableBuilder{std::move(nodes), std::move(table), std::move(*table_name)};
}

}  // namespace

Builder Builder::with_source_columns(std::vector<ValueNodeRef> refs) && {
  for (ValueNodeRef& ref : refs) {
    // A passed-through column maps to itself, so the projection keeps its name.
    column_mappings.push_back(dsl::ColMapping{ref.column, ref.column});
    source_refs.push_back(std::move(ref));
  }
  return std::move(*this);
}

table_ops::TableBuilder Builder::to_table() && { return assemble(std::move(*this), std::nullopt); }

table_ops::TableBuilder Builder::to_table_named(NodeName table_name) && {
  return assemble(std::move(*this), std::move(table_name));
}

}  // namespace voram_client::dsl
