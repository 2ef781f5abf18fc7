// Date and date-time texts: whatever reads is written, and the written text reads back as the
// same value.
#include "fuzz_check.hpp"
#include "voram_client/datetime.hpp"

using namespace voram_client;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto date = parse_date(text)) {
    const std::string written = format_date(*date);
    auto again = parse_date(written);
    voram_fuzz::expect(again.ok() && *again == *date, "a written date reads back", text, written);
  }
  if (auto datetime = parse_datetime(text)) {
    const std::string written = format_datetime(*datetime);
    auto again = parse_datetime(written);
    voram_fuzz::expect(again.ok() && *again == *datetime, "a written date-time reads back", text, written);
  }
  return 0;
}
