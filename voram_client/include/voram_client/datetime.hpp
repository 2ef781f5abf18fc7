// Calendar dates and date-times of plan literals: their texts and their reading.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "voram_client/result.hpp"

namespace voram_client {

// A calendar date without time zone: year -9999..=9999, month 1..=12, day within the month.
struct Date {
  std::int16_t year = 1970;
  std::int8_t month = 1;
  std::int8_t day = 1;
  friend bool operator==(const Date&, const Date&) = default;
};

// A calendar date with a time of day, without time zone or offset.
struct DateTime {
  Date date;
  std::int8_t hour = 0;
  std::int8_t minute = 0;
  std::int8_t second = 0;
  std::int32_t nanosecond = 0;
  friend bool operator==(const DateTime&, const DateTime&) = default;
};

// Builds a value from its parts, refusing impossible ones with a description of the fault, such
// as "parameter 'day' with value 31 is not in the required range of 1..=30".
Result<Date, std::string> make_date(int year, int month, int day);
Result<DateTime, std::string> make_datetime(int year, int month, int day, int hour, int minute, int second,
                                            int nanosecond);

// 2024-02-29; a negative year as -000001-01-01.
std::string format_date(const Date& d);
void append_date(std::string& out, const Date& d);
// 2024-02-29T13:05:00.25 (the fraction only when the nanosecond is not zero, trailing zeros removed).
std::string format_datetime(const DateTime& dt);
void append_datetime(std::string& out, const DateTime& dt);

// Reads the ISO 8601 / RFC 9557 forms of a date or date-time. A refusal is one message: a chain
// of descriptions, the outermost first, each followed by ": " and its cause.
// Both read the same text by the same rules and keep what their type holds: a numeric UTC offset
// and the bracketed annotations are checked and then dropped (no conversion of the wall-clock
// time), a second of 60 reads as 59, a date drops the time of day and a date-time without one
// is at midnight. A "Z" offset is refused: such a text names an instant, not a civil value.
Result<Date, std::string> parse_date(std::string_view text);
Result<DateTime, std::string> parse_datetime(std::string_view text);

}  // namespace voram_client
