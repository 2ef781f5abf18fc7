// Derived node: a column computed by a rule set.
#pragma once

#include <optional>
#include <vector>

#include "voram_client/conditions.hpp"
#include "voram_client/json/error.hpp"
#include "voram_client/json/value.hpp"
#include "voram_client/json/writer.hpp"
#include "voram_client/names.hpp"

namespace voram_client {

struct DerivedNode {
  RuleSet rule_set;
  // The nodes this one depends on, in order; empty when the JSON leaves it out.
  std::vector<NodeName> depend_on;
  std::optional<ColumnName> column_name{};
};

void write_spec_members(json::Writer& w, const DerivedNode& n);
json::Result<DerivedNode> read_derived_node(json::Value& v);

}  // namespace voram_client
