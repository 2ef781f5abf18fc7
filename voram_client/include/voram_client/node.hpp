// The node model of a plan: a plan is an ordered list of named nodes, each with a spec saying
// what it computes (one of the ten built-in kinds or a generic node group) and optional metadata.
//
// `NodeSpec` derives from `std::variant` (the layout of expressions.hpp): one alternative per
// kind, in declaration order, `NodeSpec::Generic` last. Copies are deep; a generic spec is copied
// through its clone operation.
#pragma once

#include <concepts>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "voram_client/derived_node.hpp"
#include "voram_client/fork.hpp"
#include "voram_client/generic_node.hpp"
#include "voram_client/graphql.hpp"
#include "voram_client/group_by.hpp"
#include "voram_client/http_value.hpp"
#include "voram_client/join.hpp"
#include "voram_client/names.hpp"
#include "voram_client/sql_value.hpp"
#include "voram_client/table.hpp"
#include "voram_client/union.hpp"
#include "voram_client/unpivot.hpp"

namespace voram_client {

namespace node {
// Facts about a node for the engine. Both members unset is still present metadata, distinct
// from none.
struct NodeMetadata {
  // True: the node's column stays out of the final output.
  std::optional<bool> exclude_from_output{};
  // Where the node comes from, such as "user", "local_nodes" or "system".
  std::optional<std::string> source{};
  friend bool operator==(const NodeMetadata&, const NodeMetadata&) = default;
};
}  // namespace node

struct NodeSpec : std::variant<sql_value::SqlValueNode, GraphQlArrayParam, http_value::HttpValueNode, DerivedNode,
                               Join, Fork, GroupBy, Union, Table, Unpivot, GenericSpecBox> {
  using variant::variant;
  using Generic = GenericSpecBox;
};
// The kind names, also the "type" values of the JSON form (the generic kinds write their own).
inline constexpr std::string_view kNodeSpecNames[] = {
    "SqlValueNode", "GraphQlArrayParam", "HttpValueNode", "DerivedNode", "Join",
    "Fork",         "GroupBy",           "Union",         "Table",       "Unpivot", "Generic"};
inline constexpr std::size_t kBuiltinKinds = 10;

struct Node {
  NodeName name;
  NodeSpec spec;
  std::optional<node::NodeMetadata> metadata{};
};

// ---------------------------------------------------------------- source-column kinds
//
// The three source-column records answer the same operations: `into_node` (a node of that name
// holding the record, without metadata), `column_name` (the record's own column name, or one
// sharing the text of `fallback` when it has none; HTTP always has one), `data_view_name` (one
// more share of its data view name) and `set_column_name`. Their debug text is `write_debug`.

Node into_node(sql_value::SqlValueNode spec, NodeName name);
Node into_node(GraphQlArrayParam spec, NodeName name);
Node into_node(http_value::HttpValueNode spec, NodeName name);
ColumnName column_name(const sql_value::SqlValueNode& spec, const NodeName& fallback);
ColumnName column_name(const GraphQlArrayParam& spec, const NodeName& fallback);
ColumnName column_name(const http_value::HttpValueNode& spec, const NodeName& fallback);
DataViewName data_view_name(const sql_value::SqlValueNode& spec);
DataViewName data_view_name(const GraphQlArrayParam& spec);
DataViewName data_view_name(const http_value::HttpValueNode& spec);
void set_column_name(sql_value::SqlValueNode& spec, ColumnName column);
void set_column_name(GraphQlArrayParam& spec, ColumnName column);
void set_column_name(http_value::HttpValueNode& spec, ColumnName column);

template <class T>
concept SourceColumnNodeSpec = requires(T spec, const T& view, NodeName name, ColumnName column) {
  { into_node(std::move(spec), name) } -> std::same_as<Node>;
  { column_name(view, name) } -> std::same_as<ColumnName>;
  { data_view_name(view) } -> std::same_as<DataViewName>;
  set_column_name(spec, column);
};

}  // namespace voram_client
