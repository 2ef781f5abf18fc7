// Union node: the rows of several tables, one after another.
#pragma once

#include <optional>
#include <vector>

#include "voram_client/json/error.hpp"
#include "voram_client/json/value.hpp"
#include "voram_client/json/writer.hpp"
#include "voram_client/names.hpp"

namespace voram_client {

struct Union {
  std::vector<NodeName> inputs;
  std::optional<std::vector<NodeName>> columns{};
};

void write_spec_members(json::Writer& w, const Union& n);
json::Result<Union> read_union(json::Value& v);

}  // namespace voram_client
