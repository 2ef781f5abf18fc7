#pragma once

#include "voram_client/expressions.hpp"
#include "voram_client/names.hpp"

namespace voram_client::dsl {

// `dsl::expr::col` of a column name that is already shared: the same expression, without copying
// the text.
inline Expression column_ref(const ColumnName& column) {
  return voram_client::expr::Value{literal::Node{ValueNodeRef(NodeName(), column)}};
}

}  // namespace voram_client::dsl
