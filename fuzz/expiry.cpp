// The expiry of stored credentials: the reader with the 30-second test, and the writer of a new
// token's expiry. The input holds a flag byte (bit 0: a lifetime is given), the lifetime and the
// current time in seconds (each 8 bytes, little-endian), then an `expiresAt` text.
#include <chrono>
#include <cstring>

#include "fuzz_check.hpp"
#include "voramctl_config/refresh.hpp"
#include "voramctl_config/rfc3339.hpp"
#include "voramctl_config/store.hpp"

using namespace voramctl_config;

namespace {

std::int64_t take_i64(const std::uint8_t* data, std::size_t size, std::size_t at) {
  std::uint64_t v = 0;
  for (std::size_t k = 0; k < 8; ++k) v |= std::uint64_t{at + k < size ? data[at + k] : 0u} << (8 * k);
  std::int64_t out;
  std::memcpy(&out, &v, sizeof out);
  return out;
}

bool operator==(const rfc3339::Instant& a, const rfc3339::Instant& b) {
  return a.seconds == b.seconds && a.nanoseconds == b.nanoseconds;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  constexpr std::size_t kHeader = 17;
  const bool has_lifetime = size > 0 && (data[0] & 1) != 0;
  const std::int64_t lifetime = take_i64(data, size, 1);
  // The clock reaches from 1678 to 2262; the current time stays within it.
  const std::int64_t now_s = take_i64(data, size, 9) % 9'000'000'000;
  const auto now = std::chrono::system_clock::time_point(std::chrono::seconds(now_s));
  const std::string text(reinterpret_cast<const char*>(data) + std::min(size, kHeader), size - std::min(size, kHeader));

  (void)store::is_expired(Credentials{"t", std::nullopt, text}, now);
  if (auto instant = rfc3339::parse(text)) {
    voram_fuzz::expect(instant->nanoseconds >= 0 && instant->nanoseconds < 1'000'000'000, "nanoseconds in range", text);
    if (instant->seconds >= rfc3339::kMin.seconds && instant->seconds <= rfc3339::kMax.seconds) {
      const std::string written = rfc3339::format_utc(*instant);
      auto again = rfc3339::parse(written);
      voram_fuzz::expect(again && *again == *instant, "a written instant reads back", text, written);
    }
  }

  const std::string expiry = refresh::expires_at_from(has_lifetime ? std::optional(lifetime) : std::nullopt, now);
  auto read = rfc3339::parse(expiry);
  voram_fuzz::expect(read.has_value(), "a written expiry reads", expiry);
  const __int128 wanted = static_cast<__int128>(now_s) + (has_lifetime ? lifetime : 3600);
  const __int128 clamped = std::clamp<__int128>(wanted, rfc3339::kMin.seconds, rfc3339::kMax.seconds);
  if (clamped == wanted) voram_fuzz::expect(read->seconds == wanted && read->nanoseconds == 0, "the expiry is now plus the lifetime", expiry);
  return 0;
}
