// Unpivots under construction: the settings of one `Unpivot` node over a table pipeline, and the
// step that puts the node into the pipeline.
//
//   UnPivotBuilder u(std::move(pipeline));
//   u.add_retained_column("id");
//   u.add_column_mapping("q1", "value");
//   u.add_column_mapping("q2", "value");
//   u.spec.write_unpivoted_column_name = ColumnName("quarter");
//   table_ops::TableBuilder long_form = std::move(u).into_table();  // reads id, value, quarter
//
// Nothing here checks names against the input's columns or the mappings against each other.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "voram_client/dsl/table_ops.hpp"
#include "voram_client/expressions.hpp"
#include "voram_client/names.hpp"
#include "voram_client/unpivot.hpp"

namespace voram_client::dsl {

struct UnPivotBuilder {
  // The node's settings. Every reference made from a text names that text as node and column
  // until `into_table` points it at the input's table.
  Unpivot spec;
  // The pipeline whose open table is unpivoted.
  table_ops::TableBuilder input;

  // No retained columns, no mappings, no metadata columns.
  explicit UnPivotBuilder(table_ops::TableBuilder input_pipeline) : input(std::move(input_pipeline)) {}

  void add_retained_column(std::string_view column);
  void add_column_mapping(std::string_view source_column, std::string_view target_column);
  void add_column_mapping_by_type(const std::vector<std::string>& source_columns, DataType data_type,
                                  std::string_view target_column);

  // Closes the input's open table T behind a new node U named "unpivot_@..." whose spec is `spec`
  // with every reference pointed at T (column kept, order and repeats kept). The node list gains
  // U and then T; the new open table "table_@..." has no steps and reads `unpivot_outputs` of U.
  table_ops::TableBuilder into_table() &&;
};

// The columns an unpivot node `node` produces: the retained columns in order (repeats kept), each
// distinct target column once in byte order of its name, then the metadata columns that are set
// (unpivoted column name, its type, attribute index, index).
std::vector<ValueNodeRef> unpivot_outputs(const Unpivot& spec, const NodeName& node);

}  // namespace voram_client::dsl
