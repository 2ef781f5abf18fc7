// Fork node: one set of columns offered to several branches.
#pragma once

#include <vector>

#include "voram_client/json/error.hpp"
#include "voram_client/json/value.hpp"
#include "voram_client/json/writer.hpp"
#include "voram_client/names.hpp"

namespace voram_client {

struct Fork {
  std::vector<ValueNodeRef> value_nodes;
};

void write_spec_members(json::Writer& w, const Fork& n);
json::Result<Fork> read_fork(json::Value& v);

}  // namespace voram_client
