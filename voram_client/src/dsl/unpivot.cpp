/*
 * Builds an Unpivot node spec through UnPivotBuilder. Retained columns and column mappings (by
 * name or by data type) collect in `spec` with no node set. into_table then points every reference
 * at the input table's node and appends the unpivot node and the closed input table as pipeline
 * nodes. It then replaces the pipeline's table with the unpivot's output columns under a fresh
 * random name. unpivot_outputs lists those outputs: retained columns, then distinct mapping
 * targets in sorted order, then each optional extra column that is set.
 */
#include "voram_client/dsl/unpivot.hpp"

#include <algorithm>
#include <optional>
#include <utility>
#include <variant>

namespace voram_client::dsl {

namespace {

// Only the node changes; the column the reference names is kept.
void point_at(ValueNodeRef& ref, const NodeName& node) { ref.node = node; }

void point_at(Unpivot& spec, const NodeName& node) {
  for (ValueNodeRef& ref : spec.retained_columns) point_at(ref, node);
  for (ColumnMapping& mapping : spec.column_mappings) {
    if (auto* by_name = std::get_if<column_mapping_source::ByName>(&mapping.source)) {
      point_at(by_name->column, node);
    } else {
      // Any source that is not ByName is read as ByDataType; std::get throws
      // std::bad_variant_access if the variant holds some other alternative.
      for (ValueNodeRef& ref : std::get<column_mapping_source::ByDataType>(mapping.source).potential_sources) {
        point_at(ref, node);
      }
    }
  }
}

}  // namespace

// References start with a column only; into_table fills in their node.
void UnPivotBuilder::add_retained_column(std::string_view column) { spec.retained_columns.emplace_back(column); }

void UnPivotBuilder::add_column_mapping(std::string_view source_column, std::string_view target_column) {
  spec.column_mappings.push_back(
      ColumnMapping{column_mapping_source::ByName{ValueNodeRef(source_column)}, ColumnName(target_column)});
}

// Every listed column becomes a candidate source for the one target, in the given order and with
// duplicates kept.
void UnPivotBuilder::add_column_mapping_by_type(const std::vector<std::string>& source_columns, DataType data_type,
                                                std::string_view target_column) {
  column_mapping_source::ByDataType source{data_type, {}};
  source.potential_sources.reserve(source_columns.size());
  for (const std::string& column : source_columns) source.potential_sources.emplace_back(column);
  spec.column_mappings.push_back(ColumnMapping{std::move(source), ColumnName(target_column)});
}

table_ops::TableBuilder UnPivotBuilder::into_table() && {
  table_ops::TableBuilder pipeline = std::move(input);
  // The old table leaves the pipeline, which now holds an empty one, so it can become a node of
  // its own under the old table name.
  Table closed = std::exchange(pipeline.table, Table{});
  const NodeName input_table = pipeline.table_name;
  NodeName unpivot_name(gen_rand_id("unpivot_"));
  // Must run before unpivot_outputs reads `spec` and before `spec` is moved into the node.
  point_at(spec, input_table);
  std::vector<ValueNodeRef> outputs = unpivot_outputs(spec, unpivot_name);
  pipeline.nodes.push_back(Node{unpivot_name, NodeSpec(std::move(spec)), std::nullopt});
  pipeline.nodes.push_back(Node{input_table, NodeSpec(std::move(closed)), std::nullopt});
  pipeline.replace_table(Table{std::move(outputs), {}});
  pipeline.table_name = NodeName(gen_rand_id("table_"));
  return pipeline;
}

// Example: retained [a, b], mapping targets [v, k, v] and only write_unpivoted_column_name set to
// n give a, b, k, v, n, each on `node`.
std::vector<ValueNodeRef> unpivot_outputs(const Unpivot& spec, const NodeName& node) {
  std::vector<ValueNodeRef> out;
  // The extra 4 is for the optional names at most.
  out.reserve(spec.retained_columns.size() + spec.column_mappings.size() + 4);
  for (const ValueNodeRef& ref : spec.retained_columns) out.emplace_back(node, ref.column);

  std::vector<ColumnName> targets;
  targets.reserve(spec.column_mappings.size());
  for (const ColumnMapping& mapping : spec.column_mappings) targets.push_back(mapping.target_column);
  std::sort(targets.begin(), targets.end());
  targets.erase(std::unique(targets.begin(), targets.end()), targets.end());
  for (ColumnName& target : targets) out.emplace_back(node, std::move(target));

  for (const std::optional<ColumnName>* extra : {&spec.write_unpivoted_column_name, &spec.write_unpivoted_column_type,
                                                 &spec.attribute_index_name, &spec.index_name}) {
    if (*extra) out.emplace_back(node, **extra);
  }
  return out;
}

}  // namespace voram_client::dsl
