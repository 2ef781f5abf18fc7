// Group-by node: rows grouped by attribute columns, with aggregated columns.
#pragma once

#include <vector>

#include "voram_client/conditions.hpp"
#include "voram_client/expressions.hpp"
#include "voram_client/json/error.hpp"
#include "voram_client/json/value.hpp"
#include "voram_client/json/writer.hpp"
#include "voram_client/names.hpp"

namespace voram_client {

struct GroupBy {
  std::vector<ValueNodeRef> attributes;
  std::vector<Aggregation> value_nodes;
  // `True` when the group-by has no condition of its own.
  Condition filter = cond::True{};
};

void write_spec_members(json::Writer& w, const GroupBy& n);
json::Result<GroupBy> read_group_by(json::Value& v);

}  // namespace voram_client
