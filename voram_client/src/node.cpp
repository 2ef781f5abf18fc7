// The operations shared by the three source-column kinds.
#include "voram_client/node.hpp"

namespace voram_client {
namespace {

template <class Spec>
Node make_node(Spec spec, NodeName name) {
  // The node takes the given name and spec, with its third member left empty.
  return Node{std::move(name), NodeSpec(std::move(spec)), std::nullopt};
}

// The spec's own column name is used when set; otherwise one is made from the node name, so an SQL
// spec without column_name in node "x" gets ColumnName::from_node_name("x").
ColumnName own_or_fallback(const std::optional<ColumnName>& own, const NodeName& fallback) {
  return own ? *own : ColumnName::from_node_name(fallback);
}

}  // namespace

Node into_node(sql_value::SqlValueNode spec, NodeName name) { return make_node(std::move(spec), std::move(name)); }
Node into_node(GraphQlArrayParam spec, NodeName name) { return make_node(std::move(spec), std::move(name)); }
Node into_node(http_value::HttpValueNode spec, NodeName name) { return make_node(std::move(spec), std::move(name)); }

ColumnName column_name(const sql_value::SqlValueNode& spec, const NodeName& fallback) {
  return own_or_fallback(spec.column_name, fallback);
}
ColumnName column_name(const GraphQlArrayParam& spec, const NodeName& fallback) {
  return own_or_fallback(spec.column_name, fallback);
}
// The HTTP spec always holds a column name, so the fallback is ignored here.
ColumnName column_name(const http_value::HttpValueNode& spec, const NodeName&) { return spec.column_name; }

DataViewName data_view_name(const sql_value::SqlValueNode& spec) { return spec.data_view_name; }
DataViewName data_view_name(const GraphQlArrayParam& spec) { return spec.data_view_name; }
DataViewName data_view_name(const http_value::HttpValueNode& spec) { return spec.data_view_name; }

// Once set, the SQL and GraphQL specs stop falling back to the node name in column_name.
void set_column_name(sql_value::SqlValueNode& spec, ColumnName column) { spec.column_name = std::move(column); }
void set_column_name(GraphQlArrayParam& spec, ColumnName column) { spec.column_name = std::move(column); }
void set_column_name(http_value::HttpValueNode& spec, ColumnName column) { spec.column_name = std::move(column); }

}  // namespace voram_client
