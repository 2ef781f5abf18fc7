// RFC 3339 date-times of the credential files: reading one with its offset as an instant, and
// writing an instant in UTC.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace voramctl_config::rfc3339 {

// Seconds since 1970-01-01T00:00:00Z and the nanoseconds of that second (0 to 999999999).
struct Instant {
  std::int64_t seconds = 0;
  std::int32_t nanoseconds = 0;
};

// "YYYY-MM-DDTHH:MM:SS[.fraction](Z|+HH:MM|-HH:MM)"; "t" or a blank may stand for "T" and "z"
// for "Z". A fraction longer than nine digits is cut to nanoseconds. A second of 60 is refused.
std::optional<Instant> parse(std::string_view text);

Instant from_time_point(std::chrono::system_clock::time_point t);

// The first and last instants of the years 0000 to 9999.
inline constexpr Instant kMin{-62167219200, 0};
inline constexpr Instant kMax{253402300799, 999999999};

// "2025-03-01T12:00:00.125+00:00": a fraction of 3, 6 or 9 digits only when the nanoseconds
// are not zero. The instant must lie within kMin..kMax.
std::string format_utc(const Instant& instant);

}  // namespace voramctl_config::rfc3339
