// Literals and column reads shared by the breakdown's expansion steps.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "../dsl/column_ref.hpp"
#include "voram_client/conditions.hpp"
#include "voram_client/expressions.hpp"
#include "voram_client/table.hpp"

namespace voram_client::level_values {

inline Expression text_lit(std::string_view value) { return expr::Value{literal::String{std::string(value)}}; }
inline Expression int_lit(std::int64_t value) { return expr::Value{literal::Int{value}}; }

// The column `read` of the current table, under the name `output`.
inline std::pair<ColumnName, Expression> read_as(ColumnName output, const ColumnName& read) {
  return {std::move(output), dsl::column_ref(read)};
}

// `Equals`(col(column), value), as the filters that pick rows of one level or one row per node.
inline Condition column_equals(const ColumnName& column, std::int64_t value) {
  return cond::Equals{dsl::column_ref(column), int_lit(value), false};
}

}  // namespace voram_client::level_values
