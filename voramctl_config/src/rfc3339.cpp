/*
 * Parses and formats RFC 3339 timestamps as an Instant, which holds seconds since the Unix epoch
 * plus nanoseconds. parse accepts a fixed-width date and time, an optional fraction, and a Z or
 * ±hh:mm offset, and folds the offset into UTC seconds. from_time_point splits a clock reading the
 * same way. format_utc always writes UTC with a +00:00 suffix and 3, 6 or 9 fraction digits.
 */
#include "voramctl_config/rfc3339.hpp"

namespace voramctl_config::rfc3339 {

namespace {

using namespace std::chrono;

// Reads exactly `count` ASCII digits starting at `pos`; it fails if the text is too short or any
// character is not a digit.
bool digits(std::string_view s, std::size_t pos, std::size_t count, int& out) {
  if (pos + count > s.size()) return false;
  out = 0;
  for (std::size_t i = pos; i < pos + count; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    out = out * 10 + (s[i] - '0');
  }
  return true;
}

void append_padded(std::string& out, std::int64_t value, int width) {
  std::string digits_text = std::to_string(value);
  // Pads with leading zeros up to `width`; longer numbers are written in full.
  if (static_cast<int>(digits_text.size()) < width) out.append(static_cast<std::size_t>(width) - digits_text.size(), '0');
  out += digits_text;
}

}  // namespace

std::optional<Instant> parse(std::string_view s) {
  int year, month, day, hour, minute, second;
  // The size check guards the fixed positions through the seconds, as in YYYY-MM-DDThh:mm:ss.
  if (!digits(s, 0, 4, year) || s.size() < 19 || s[4] != '-' || !digits(s, 5, 2, month) || s[7] != '-' ||
      !digits(s, 8, 2, day))
    return std::nullopt;
  if (s[10] != 'T' && s[10] != 't' && s[10] != ' ') return std::nullopt;
  if (!digits(s, 11, 2, hour) || s[13] != ':' || !digits(s, 14, 2, minute) || s[16] != ':' ||
      !digits(s, 17, 2, second))
    return std::nullopt;
  const year_month_day date{std::chrono::year{year}, std::chrono::month{static_cast<unsigned>(month)},
                            std::chrono::day{static_cast<unsigned>(day)}};
  // ok() rejects impossible days such as February 30, and a seconds field of 60 is refused.
  if (!date.ok() || hour > 23 || minute > 59 || second > 59) return std::nullopt;

  std::size_t pos = 19;
  std::int32_t nanos = 0;
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    const std::size_t start = pos;
    int scale = 100'000'000;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      // Each digit is weighted by a falling power of ten starting at 10^8; past the ninth digit
      // the weight is 0, so the extra digits are accepted but ignored. E.g. ".25" gives 250000000.
      nanos += (s[pos] - '0') * scale;
      scale /= 10;
      ++pos;
    }
    if (pos == start) return std::nullopt;
  }
  // An offset or Z is required, so a bare local time is refused.
  if (pos >= s.size()) return std::nullopt;
  std::int64_t offset = 0;
  if (s[pos] == 'Z' || s[pos] == 'z') {
    ++pos;
  } else if (s[pos] == '+' || s[pos] == '-') {
    int oh, om;
    if (!digits(s, pos + 1, 2, oh) || pos + 3 >= s.size() || s[pos + 3] != ':' || !digits(s, pos + 4, 2, om) ||
        oh > 23 || om > 59)
      return std::nullopt;
    // E.g. "-05:30" gives -19800 s; subtracting the offset below turns the local time into UTC.
    offset = (oh * 3600 + om * 60) * (s[pos] == '-' ? -1 : 1);
    pos += 6;
  } else {
    return std::nullopt;
  }
  if (pos != s.size()) return std::nullopt;

  // Days from the epoch, negative before it.
  const std::int64_t days_since_epoch = sys_days(date).time_since_epoch().count();
  return Instant{days_since_epoch * 86400 + hour * 3600 + minute * 60 + second - offset, nanos};
}

Instant from_time_point(system_clock::time_point t) {
  const auto ns = duration_cast<nanoseconds>(t.time_since_epoch()).count();
  std::int64_t secs = ns / 1'000'000'000;
  std::int64_t rem = ns % 1'000'000'000;
  // C++ % keeps the sign of a negative count, so a time before the epoch borrows a second to keep
  // nanoseconds in 0 to 999999999. E.g. -1.5 s gives seconds -2 and 500000000.
  if (rem < 0) {
    rem += 1'000'000'000;
    --secs;
  }
  return Instant{secs, static_cast<std::int32_t>(rem)};
}

std::string format_utc(const Instant& instant) {
  std::int64_t days_since_epoch = instant.seconds / 86400;
  std::int64_t secs_of_day = instant.seconds % 86400;
  // Applies the same floor adjustment: seconds -1 becomes day -1 at 86399, which is 23:59:59 on
  // the day before the epoch.
  if (secs_of_day < 0) {
    secs_of_day += 86400;
    --days_since_epoch;
  }
  const year_month_day date{sys_days{days{days_since_epoch}}};
  std::string out;
  out.reserve(35);
  append_padded(out, static_cast<int>(date.year()), 4);
  out += '-';
  append_padded(out, static_cast<unsigned>(date.month()), 2);
  out += '-';
  append_padded(out, static_cast<unsigned>(date.day()), 2);
  out += 'T';
  append_padded(out, secs_of_day / 3600, 2);
  out += ':';
  append_padded(out, secs_of_day / 60 % 60, 2);
  out += ':';
  append_padded(out, secs_of_day % 60, 2);
  if (const std::int32_t ns = instant.nanoseconds; ns != 0) {
    out += '.';
    // The shortest exact width is chosen: 250000000 is written ".250", 2000 ".000002", and 1500
    // ".000001500".
    if (ns % 1'000'000 == 0) append_padded(out, ns / 1'000'000, 3);
    else if (ns % 1'000 == 0) append_padded(out, ns / 1'000, 6);
    else append_padded(out, ns, 9);
  }
  out += "+00:00";
  return out;
}

}  // namespace voramctl_config::rfc3339
