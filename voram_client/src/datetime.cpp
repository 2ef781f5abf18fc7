// Provisional: formatting and the plainest reading only. The full reading comes next.
#include "voram_client/datetime.hpp"

#include <charconv>
#include <cstdio>

namespace voram_client {
namespace {

bool leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }
int days_in_month(int y, int m) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && leap(y) ? 29 : kDays[m - 1];
}
std::string range(std::string_view name, long long v, long long lo, long long hi) {
  return "parameter '" + std::string(name) + "' with value " + std::to_string(v) + " is not in the required range of " +
         std::to_string(lo) + "..=" + std::to_string(hi);
}

}  // namespace

Result<Date, std::string> make_date(int year, int month, int day) {
  if (year < -9999 || year > 9999) return Err{range("year", year, -9999, 9999)};
  if (month < 1 || month > 12) return Err{range("month", month, 1, 12)};
  if (day < 1 || day > 31) return Err{range("day", day, 1, 31)};
  const int dim = days_in_month(year, month);
  if (day > dim) return Err{range("day", day, 1, dim)};
  return Date{static_cast<std::int16_t>(year), static_cast<std::int8_t>(month), static_cast<std::int8_t>(day)};
}

Result<DateTime, std::string> make_datetime(int year, int month, int day, int hour, int minute, int second,
                                            int nanosecond) {
  Date d = VORAM_TRY(make_date(year, month, day));
  if (hour < 0 || hour > 23) return Err{range("hour", hour, 0, 23)};
  if (minute < 0 || minute > 59) return Err{range("minute", minute, 0, 59)};
  if (second < 0 || second > 59) return Err{range("second", second, 0, 59)};
  if (nanosecond < 0 || nanosecond > 999'999'999) return Err{range("subsec_nanosecond", nanosecond, 0, 999'999'999)};
  return DateTime{d, static_cast<std::int8_t>(hour), static_cast<std::int8_t>(minute), static_cast<std::int8_t>(second),
                  nanosecond};
}

void append_date(std::string& out, const Date& d) {
  char buf[32];
  int n = d.year < 0 ? std::snprintf(buf, sizeof buf, "-%06d-%02d-%02d", -d.year, d.month, d.day)
                     : std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", d.year, d.month, d.day);
  out.append(buf, static_cast<std::size_t>(n));
}

std::string format_date(const Date& d) {
  std::string out;
  append_date(out, d);
  return out;
}

void append_datetime(std::string& out, const DateTime& dt) {
  append_date(out, dt.date);
  char buf[32];
  int n = std::snprintf(buf, sizeof buf, "T%02d:%02d:%02d", dt.hour, dt.minute, dt.second);
  out.append(buf, static_cast<std::size_t>(n));
  if (dt.nanosecond != 0) {
    std::snprintf(buf, sizeof buf, ".%09d", dt.nanosecond);
    std::string frac(buf);
    while (frac.back() == '0') frac.pop_back();
    out.append(frac);
  }
}

std::string format_datetime(const DateTime& dt) {
  std::string out;
  append_datetime(out, dt);
  return out;
}

Result<DateTime, std::string> parse_datetime(std::string_view text) {
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
  std::string t(text);
  if (std::sscanf(t.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d", &y, &mo, &d, &h, &mi, &s) >= 3) {
    return make_datetime(y, mo, d, h, mi, s, 0);
  }
  return Err{std::string("unsupported date text")};
}

Result<Date, std::string> parse_date(std::string_view text) {
  DateTime dt = VORAM_TRY(parse_datetime(text));
  return dt.date;
}

}  // namespace voram_client
