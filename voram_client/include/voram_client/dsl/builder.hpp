// The columns a pipeline starts from, turned into its first table.
#pragma once

#include <utility>
#include <vector>

#include "voram_client/derived_node.hpp"
#include "voram_client/dsl/table_ops.hpp"
#include "voram_client/names.hpp"
#include "voram_client/node.hpp"

namespace voram_client::dsl {

namespace dsl {
// One projected column of the first table: its name and the input column it reads.
struct ColMapping {
  ColumnName output;
  ColumnName source;
};
}  // namespace dsl

// A new builder has all four lists empty.
struct Builder {
  // Columns of nodes that exist elsewhere in the plan.
  std::vector<ValueNodeRef> source_refs;
  // A column and the node that produces it; the node joins the pipeline's node list.
  std::vector<std::pair<ValueNodeRef, Node>> source_node_entries;
  // A column computed by a derived node made for it.
  std::vector<std::pair<ColumnName, DerivedNode>> derived_columns;
  std::vector<dsl::ColMapping> column_mappings;

  // Appends each reference to the source references, with a mapping that keeps its column name.
  Builder with_source_columns(std::vector<ValueNodeRef> refs) &&;

  // The first pipeline: the entries' nodes, then one `DerivedNode` per derived column (named
  // "{column}_@..."); a table reading the source references, the entries' references and the
  // derived columns, with one `Select` of every mapping; named "tbl_from_source_nodes_@...".
  table_ops::TableBuilder to_table() &&;
  // The same pipeline under a name the caller chose.
  table_ops::TableBuilder to_table_named(NodeName table_name) &&;
};

}  // namespace voram_client::dsl
