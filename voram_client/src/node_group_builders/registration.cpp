// The node groups of this library, registered in REGISTRY before its first lookup.
#include "voram_client/node_group_builders/breakdown.hpp"

namespace voram_client::detail {

void register_node_groups() { breakdown_node_registration(); }

}  // namespace voram_client::detail
