// An expanded breakdown: one level table per hierarchy level, still open for changes, and the
// assembly of those levels into one parent-child table.
//
// Made by `BreakdownBuilderOps::breakdown` (a pipeline and the breakdown's parts) or by
// `Breakdown::apply_breakdown_to` (a record and a node name). Between the two steps a caller may
// read and change the level pipelines, add scalar columns and rename the result
// (`level_builders`, `aggregation_names`, `scalar_columns`, `breakdown_name`); `to_table_ops`
// then consumes the builder. Nothing here fails.
//
//   BreakdownBuilder b = BreakdownBuilderOps::breakdown(std::move(pipeline), "SALES",
//                                                      {ColumnName("region")}, aggregations,
//                                                      cond::True{}, {}, std::nullopt);
//   b.scalar_columns.emplace_back(ColumnName("scenario"), literal::String{"base"});
//   dsl::table_ops::TableBuilder table = std::move(b).to_table_ops();  // open table "SALES"
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "voram_client/conditions.hpp"
#include "voram_client/dsl/table_ops.hpp"
#include "voram_client/expressions.hpp"
#include "voram_client/names.hpp"
#include "voram_client/node_group_builders/breakdown.hpp"

namespace voram_client {

namespace breakdown::api {

// One level of an expanded breakdown.
struct BreakdownLevelBuilder {
  // The level's pipeline; its open table is the level table.
  dsl::table_ops::TableBuilder table_builder;
  // The columns of the attributes the level groups by, outermost first; empty at level 0.
  std::vector<ColumnName> group_by_columns;
};

// Copies are deep. Every field must be given when one is made by hand: a default-made table
// builder draws a placeholder name.
struct BreakdownBuilder {
  // One per level, level 0 (the totals) first: number of attributes + 1.
  std::vector<BreakdownLevelBuilder> level_builders;
  // The pipeline the levels' fork reads, its table still open.
  dsl::table_ops::TableBuilder fork_source;
  // The output columns of `fork_source` at the moment of the fork.
  std::vector<ValueNodeRef> fork_value_nodes;
  // The name of the `Fork` node the level tables read.
  NodeName fork_name;
  // The column of every aggregation, in order, repeats kept.
  std::vector<ColumnName> aggregation_names;
  // Constant columns added to every row of the result, in order; empty when made.
  std::vector<std::pair<ColumnName, PredicateValue>> scalar_columns;
  // The name of the result's open table.
  NodeName breakdown_name;

  // The level tables unioned (level order) behind the fork of `fork_source`; then NODE_ORDER, the
  // row number from 1 among the rows sharing a PARENT_NODE_ID in the union's row order; one
  // parent hop per attribute (at least one) collecting the NODE_ORDER of every ancestor into
  // NODE_ORDER_PATH, the orders from the farthest ancestor down to the row's own joined by "."
  // (missing ancestors skipped); the working columns dropped again; one `WithColumns` step per
  // scalar column; the open table renamed `breakdown_name`. Output columns: the union's columns,
  // NODE_ORDER, NODE_ORDER_PATH, then the scalar columns.
  dsl::table_ops::TableBuilder to_table_ops() &&;
};

}  // namespace breakdown::api

// The breakdown of a table pipeline, for callers that hold its parts rather than a record.
struct BreakdownBuilderOps {
  // Expands, as `Breakdown::apply_breakdown_to` with the node name `breakdown_name`, the record
  // whose attributes are the grouping keys (each a reference whose node and column are the key)
  // and whose other fields are the arguments, unchanged. `filter` `True` means no filter; an
  // absent separator means ":". Consumes `pipeline`.
  static breakdown::api::BreakdownBuilder breakdown(dsl::table_ops::TableBuilder pipeline, std::string_view breakdown_name,
                                                    std::vector<ColumnName> grouping_keys,
                                                    std::vector<Aggregation> aggregations, Condition filter,
                                                    std::vector<LevelOperationPair> level_operations,
                                                    std::optional<std::string> node_id_separator);
};

}  // namespace voram_client
