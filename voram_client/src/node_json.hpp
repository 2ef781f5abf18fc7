// Small pieces shared by the JSON writers of the node kinds.
#pragma once

#include <optional>

#include "voram_client/json/writer.hpp"
#include "voram_client/value_node_ref.hpp"

namespace voram_client::node_json {

// An optional name or text: the value, or null when absent.
template <class T>
void write_optional(json::Writer& w, const std::optional<T>& value) {
  if (!value) {
    w.null();
  } else if constexpr (std::is_same_v<T, std::string>) {
    w.string(*value);
  } else {
    write_json(w, *value);
  }
}

}  // namespace voram_client::node_json
