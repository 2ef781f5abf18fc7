// Node lists: whatever reads is written, read again and written again to the same text, in both
// styles; the two styles read back as the same nodes.
#include "fuzz_check.hpp"
#include "voram_client/node_serialization.hpp"

using namespace voram_client;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto nodes = read_node_list(text);
  if (!nodes) return 0;
  auto compact = write_node_list(*nodes, json::Style::Compact);
  if (!compact) return 0;  // a plan that cannot be written is refused, not a fault of reading
  auto indented = write_node_list(*nodes, json::Style::Indented);
  voram_fuzz::expect(indented.ok(), "both styles write the same nodes", *compact, indented.ok() ? "" : indented.error());
  for (const std::string* written : {&*compact, &*indented}) {
    auto again = read_node_list(*written);
    voram_fuzz::expect(again.ok(), "a written node list reads", *written, again.ok() ? "" : again.error().to_string());
    auto rewritten = write_node_list(*again, json::Style::Compact);
    voram_fuzz::expect(rewritten.ok() && *rewritten == *compact, "read, write, read, write is stable", *compact,
                       rewritten.ok() ? *rewritten : rewritten.error());
  }
  return 0;
}
