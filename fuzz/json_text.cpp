// JSON text: whatever parses is written in both styles, and each text parses back to the same
// value; writing that value again gives the same text.
#include "fuzz_check.hpp"
#include "voram_client/json/parser.hpp"
#include "voram_client/json/writer.hpp"

using namespace voram_client;

namespace {

std::string write(const json::Value& v, json::Style style) {
  json::Writer w(style);
  w.value(v);
  return std::move(w).take();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto value = json::parse(text);
  if (!value) return 0;
  for (json::Style style : {json::Style::Compact, json::Style::Indented}) {
    const std::string written = write(*value, style);
    auto again = json::parse(written);
    voram_fuzz::expect(again.ok(), "a written text parses", written, again.ok() ? "" : again.error().to_string());
    voram_fuzz::expect(*again == *value, "a written text parses back to the same value", text, written);
    voram_fuzz::expect(write(*again, style) == written, "writing is stable", written, write(*again, style));
  }
  return 0;
}
