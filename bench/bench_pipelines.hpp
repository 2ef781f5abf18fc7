// Pipelines for the benchmarks that build plans.
#pragma once

#include <initializer_list>
#include <string>
#include <utility>

#include "voram_client/dsl/builder.hpp"

namespace bench {

// A first table of SQL source columns of one data view, each column named after itself.
inline voram_client::dsl::table_ops::TableBuilder sources(const char* view, std::initializer_list<const char*> columns) {
  namespace vc = voram_client;
  vc::dsl::Builder b;
  for (const char* c : columns) {
    vc::NodeName name(c);
    vc::ColumnName column(c);
    b.source_node_entries.emplace_back(
        vc::ValueNodeRef(name, column),
        vc::into_node(vc::sql_value::SqlValueNode{std::string("SUM(") + c + ")", vc::DataViewName(view),
                                                  vc::DataType::Float, column},
                      name));
    b.column_mappings.push_back(vc::dsl::dsl::ColMapping{column, column});
  }
  return std::move(b).to_table();
}

}  // namespace bench
