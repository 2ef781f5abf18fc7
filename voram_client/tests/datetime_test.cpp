/*
 * Checks the reading and writing of civil dates and date-times. Text is fed to parse_date or
 * parse_datetime, and each outcome, either the value written back or the exact refusal message, is
 * compared with a table row. A success is turned back into text with format_date or
 * format_datetime, so each row also pins the normal written form. Writing is checked by round
 * trips through the readers. make_date and make_datetime are checked for the same range messages
 * the readers give, without the readers' prefixes.
 */
#include "voram_client/datetime.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace voram_client {
namespace {

// Chooses which reader a row goes through; the two readers accept partly different text.
enum class As { Date, DateTime };

// What one reading gives: the written text of the value read, or the refusal's message.
std::string outcome(std::string_view input, As as) {
  // Each branch pairs a reader with its own writer, so a date-time row never passes through the
  // date reader.
  if (as == As::Date) {
    auto r = parse_date(input);
    // The value read is written back, so "20240229" is expected as "2024-02-29". The "ok " prefix
    // keeps a success apart from any message.
    return r.ok() ? "ok " + format_date(*r) : r.error();
  }
  // A date-time with no time of day in its text is written back with midnight, as the accepted
  // forms show.
  auto r = parse_datetime(input);
  return r.ok() ? "ok " + format_datetime(*r) : r.error();
}

// One table row: the text, the reader to use, and what the reading must give.
struct ReadCase {
  std::string_view input;
  As as;
  std::string_view expected;  // "ok " and the written text, or the exact message
};

// Every row is checked even after a mismatch, since EXPECT_EQ does not stop the test, and each
// failure prints its input.
void check_table(const std::vector<ReadCase>& cases) {
  for (const auto& c : cases) {
    EXPECT_EQ(outcome(c.input, c.as), c.expected) << "input: " << c.input;
  }
}

// Short names keep each table row on one line.
constexpr As D = As::Date;
constexpr As DT = As::DateTime;

// Both the basic form without separators and the extended form are read, as are signed six-digit
// years. A year from 0 to 9999 is written back in four digits whether or not it was signed, while
// -1 is written "-000001". 2000-02-29 is a leap day because 2000 is divisible by 400. A second of
// 60 is accepted and a date-time keeps 59. A comma before the fraction is written back as a point,
// with trailing zeros gone.
TEST(DateReading, AcceptedForms) {
  check_table({
      {"2024-02-29", D, "ok 2024-02-29"},
      {"20240229", D, "ok 2024-02-29"},
      {"2000-02-29", D, "ok 2000-02-29"},
      {"0000-01-01", D, "ok 0000-01-01"},
      {"+000000-01-01", D, "ok 0000-01-01"},
      {"+002024-02-29", D, "ok 2024-02-29"},
      {"-000001-01-01", D, "ok -000001-01-01"},
      {"-009999-12-31", D, "ok -009999-12-31"},
      {"+009999-12-31", D, "ok 9999-12-31"},
      {"+0020240229", D, "ok 2024-02-29"},
      // The time of day, an offset and annotations are checked, then dropped for a date.
      {"2024-02-29T23:59:60", D, "ok 2024-02-29"},
      {"2024-02-29 12:00[Europe/Paris]", D, "ok 2024-02-29"},
      {"2024-02-29T13:05:00+01:00", D, "ok 2024-02-29"},
      {"2024-02-29[Europe/Paris]", D, "ok 2024-02-29"},
      // A date-time takes midnight when the text has no time of day.
      {"2024-02-29", DT, "ok 2024-02-29T00:00:00"},
      {"2024-02-29T13", DT, "ok 2024-02-29T13:00:00"},
      {"2024-02-29t13:05", DT, "ok 2024-02-29T13:05:00"},
      {"2024-02-29 1305", DT, "ok 2024-02-29T13:05:00"},
      {"20240229T130507", DT, "ok 2024-02-29T13:05:07"},
      {"2024-02-29T23:59:60", DT, "ok 2024-02-29T23:59:59"},
      {"2024-02-29T12:00:00,5", DT, "ok 2024-02-29T12:00:00.5"},
      {"2024-02-29T12:00:00.123456789", DT, "ok 2024-02-29T12:00:00.123456789"},
      {"2024-02-29T120000.000000001", DT, "ok 2024-02-29T12:00:00.000000001"},
      // Numeric offsets: checked, then ignored (no conversion of the wall-clock time).
      {"2024-02-29T13:05:00+01:00", DT, "ok 2024-02-29T13:05:00"},
      {"2024-02-29T13:05-0530", DT, "ok 2024-02-29T13:05:00"},
      {"2024-02-29T13+25", DT, "ok 2024-02-29T13:00:00"},
      {"2024-02-29T13:05:00-01:30:15.5", DT, "ok 2024-02-29T13:05:00"},
      {"2024-02-29T130500+013015,123456789", DT, "ok 2024-02-29T13:05:00"},
      // Annotations: a time zone first (name or offset, maybe critical), then key-value ones.
      {"2024-02-29T12:00[+01:00]", DT, "ok 2024-02-29T12:00:00"},
      {"2024-02-29T12:00-03:00[!America/Argentina/Buenos_Aires][u-ca=iso8601][_x1-y=ab-12-CD]", DT,
       "ok 2024-02-29T12:00:00"},
      {"2024-02-29[Etc/GMT+5]", D, "ok 2024-02-29"},
      {"2024-02-29[u-ca=iso8601]", D, "ok 2024-02-29"},
      {"2024-02-29[.a_b/..c]", D, "ok 2024-02-29"},
  });
}

// Without a sign exactly four digits are read, and with one exactly six: "+2024-01-01" takes
// "2024-0" as its six and fails on the '-'. Year zero may not carry a minus sign, and the range is
// -9999 to 9999. The message for -010000 gives the value as 10000, without its sign.
TEST(DateReading, YearRefusals) {
  check_table({
      {"", D,
       "failed to parse year in date \"\": expected four digit year (or leading sign for six digit year), but found "
       "end of input"},
      {"202", D,
       "failed to parse year in date \"202\": expected four digit year (or leading sign for six digit year), but "
       "found end of input"},
      {"20x4-01-01", D,
       "failed to parse year in date \"20x4-01-01\": failed to parse \"20x4\" as year (a four digit integer): "
       "invalid digit, expected 0-9 but got x"},
      {"+20", D,
       "failed to parse year in date \"+20\": expected six digit year (because of a leading sign), but found end "
       "of input"},
      {"+2024-01-01", D,
       "failed to parse year in date \"+2024-01-01\": failed to parse \"2024-0\" as year (a six digit integer): "
       "invalid digit, expected 0-9 but got -"},
      {"-000000-01-01", D,
       "failed to parse year in date \"-000000-01-01\": year zero must be written without a sign or a positive "
       "sign, but not a negative sign"},
      {"+010000-01-01", D,
       "failed to parse year in date \"+010000-01-01\": year is not valid: parameter 'year' with value 10000 is "
       "not in the required range of -9999..=9999"},
      {"-010000-01-01", D,
       "failed to parse year in date \"-010000-01-01\": year is not valid: parameter 'year' with value 10000 is "
       "not in the required range of -9999..=9999"},
  });
}

// The day is first checked against 1 to 31 and then against its month and year; the second check
// has its own "date parsed from" message. So 29 February is refused in 2023 and in 1900, a century
// year not divisible by 400. The separator after the month must match the one after the year:
// "2024-0229" lacks it and "202402-29" has one too many. The two-byte character é is quoted whole.
TEST(DateReading, MonthSeparatorAndDayRefusals) {
  check_table({
      {"2024", D, "failed to parse month in date \"2024\": expected two digit month, but found end of input"},
      {"2024-1", D, "failed to parse month in date \"2024-1\": expected two digit month, but found end of input"},
      {"2024-1x-01", D,
       "failed to parse month in date \"2024-1x-01\": failed to parse \"1x\" as month (a two digit integer): "
       "invalid digit, expected 0-9 but got x"},
      {"2024-13-01", D,
       "failed to parse month in date \"2024-13-01\": month is not valid: parameter 'month' with value 13 is not "
       "in the required range of 1..=12"},
      {"202400", D,
       "failed to parse month in date \"202400\": month is not valid: parameter 'month' with value 0 is not in "
       "the required range of 1..=12"},
      {"2024-02", D, "failed to parse separator after month: expected '-' separator, but found end of input"},
      {"2024-0229", D, "failed to parse separator after month: expected '-' separator, but found \"2\" instead"},
      {"2024-02\xC3\xA9", D,
       "failed to parse separator after month: expected '-' separator, but found \"\xC3\xA9\" instead"},
      {"202402-29", D,
       "failed to parse separator after month: expected no separator after month since none was found after the "
       "year, but found a '-' separator"},
      {"2024-02-", D, "failed to parse day in date \"2024-02-\": expected two digit day, but found end of input"},
      {"2024-02-3x", D,
       "failed to parse day in date \"2024-02-3x\": failed to parse \"3x\" as day (a two digit integer): invalid "
       "digit, expected 0-9 but got x"},
      {"2024-02-32", D,
       "failed to parse day in date \"2024-02-32\": day is not valid: parameter 'day' with value 32 is not in the "
       "required range of 1..=31"},
      {"2024-02-00", D,
       "failed to parse day in date \"2024-02-00\": day is not valid: parameter 'day' with value 0 is not in the "
       "required range of 1..=31"},
      {"2023-02-29", D,
       "date parsed from \"2023-02-29\" is not valid: parameter 'day' with value 29 is not in the required range "
       "of 1..=28"},
      {"1900-02-29", D,
       "date parsed from \"1900-02-29\" is not valid: parameter 'day' with value 29 is not in the required range "
       "of 1..=28"},
      // The day is checked against its month before anything after it is read.
      {"2024-04-31T99", DT,
       "date parsed from \"2024-04-31T99\" is not valid: parameter 'day' with value 31 is not in the required "
       "range of 1..=30"},
  });
}

// The quoted time is only the text after the 'T' or space, so "2024-02-29T" quotes an empty time.
// Rows read as dates fail here too, because the time of day is checked before a date drops it.
// Each field is exactly two digits with its own range, and a point or comma after the seconds
// needs at least one digit.
TEST(DateReading, TimeOfDayRefusals) {
  check_table({
      {"2024-02-29T", DT, "failed to parse hour in time \"\": expected two digit hour, but found end of input"},
      {"2024-02-29 1", DT, "failed to parse hour in time \"1\": expected two digit hour, but found end of input"},
      {"2024-02-29Tab", D,
       "failed to parse hour in time \"ab\": failed to parse \"ab\" as hour (a two digit integer): invalid digit, "
       "expected 0-9 but got a"},
      {"2024-02-29T24:00", D,
       "failed to parse hour in time \"24:00\": hour is not valid: parameter 'hour' with value 24 is not in the "
       "required range of 0..=23"},
      {"2024-02-29T12:", DT,
       "failed to parse minute in time \"12:\": expected two digit minute, but found end of input"},
      {"2024-02-29T12:6x", DT,
       "failed to parse minute in time \"12:6x\": failed to parse \"6x\" as minute (a two digit integer): invalid "
       "digit, expected 0-9 but got x"},
      {"2024-02-29T1260", DT,
       "failed to parse minute in time \"1260\": minute is not valid: parameter 'minute' with value 60 is not in "
       "the required range of 0..=59"},
      {"2024-02-29T12:00:", DT,
       "failed to parse second in time \"12:00:\": expected two digit second, but found end of input"},
      {"2024-02-29T12:00:x0", DT,
       "failed to parse second in time \"12:00:x0\": failed to parse \"x0\" as second (a two digit integer): "
       "invalid digit, expected 0-9 but got x"},
      {"2024-02-29T12:00:61", DT,
       "failed to parse second in time \"12:00:61\": second is not valid: parameter 'second' with value 61 is not "
       "in the required range of 0..=59"},
      {"2024-02-29T12:00:00.", DT,
       "failed to parse fractional nanoseconds in time \"12:00:00.\": found decimal after seconds component, but "
       "did not find any decimal digits after decimal"},
      {"2024-02-29T12:00:00,Z", D,
       "failed to parse fractional nanoseconds in time \"12:00:00,Z\": found decimal after seconds component, but "
       "did not find any decimal digits after decimal"},
  });
}

// Offset hours may reach 25, as the accepted +25 row shows, but not 26; the minutes and seconds of
// an offset run from 0 to 59. A fraction is taken only after offset seconds and needs a digit, and
// the quoted offset runs to the end of the input, annotation included. Date rows are refused here
// as well.
TEST(DateReading, OffsetRefusals) {
  check_table({
      {"2024-02-29T12:00+", DT,
       "failed to parse hours in UTC numeric offset \"+\": expected two digit hour after sign, but found end of "
       "input"},
      {"2024-02-29T12:00+1x", DT,
       "failed to parse hours in UTC numeric offset \"+1x\": failed to parse \"1x\" as hours (a two digit "
       "integer): invalid digit, expected 0-9 but got x"},
      {"2024-02-29T12:00-26", D,
       "failed to parse hours in UTC numeric offset \"-26\": offset hours are not valid: parameter 'hours' with "
       "value 26 is not in the required range of 0..=25"},
      {"2024-02-29T12:00+01:", DT,
       "failed to parse minutes in UTC numeric offset \"+01:\": expected two digit minute after hours, but found "
       "end of input"},
      {"2024-02-29T12:00+01:x5", DT,
       "failed to parse minutes in UTC numeric offset \"+01:x5\": failed to parse \"x5\" as minutes (a two digit "
       "integer): invalid digit, expected 0-9 but got x"},
      {"2024-02-29T12:00+0160", DT,
       "failed to parse minutes in UTC numeric offset \"+0160\": minutes are not valid: parameter 'minutes' with "
       "value 60 is not in the required range of 0..=59"},
      {"2024-02-29T12:00+01:00:", DT,
       "failed to parse seconds in UTC numeric offset \"+01:00:\": expected two digit second after hours, but "
       "found end of input"},
      {"2024-02-29T12:00+01:00:5x", DT,
       "failed to parse seconds in UTC numeric offset \"+01:00:5x\": failed to parse \"5x\" as seconds (a two "
       "digit integer): invalid digit, expected 0-9 but got x"},
      {"2024-02-29T12:00+010060", DT,
       "failed to parse seconds in UTC numeric offset \"+010060\": time zone offset seconds are not valid: "
       "parameter 'seconds' with value 60 is not in the required range of 0..=59"},
      {"2024-02-29T12:00+01:00:00.[Europe/Paris]", DT,
       "failed to parse fractional nanoseconds in UTC numeric offset \"+01:00:00.[Europe/Paris]\": found decimal "
       "after seconds component, but did not find any decimal digits after decimal"},
  });
}

// A read that stops short reports the value read, in its own written form, and the rest of the
// text. Nine fraction digits are the most, so a tenth is left over. A lone digit after a basic
// hour is not read as a minute. After "+01:00" no seconds are read without a second ':'. A 'Z'
// right after a date is plain left-over text, and after a time both readers refuse it, each naming
// its own target.
TEST(DateReading, LeftOverTextAndZulu) {
  check_table({
      {"2024-02-29Z", D,
       "parsed value '2024-02-29', but unparsed input \"Z\" remains (expected no unparsed input)"},
      {"2024-02-29T12:00:00.1234567891", DT,
       "parsed value '2024-02-29T12:00:00.123456789', but unparsed input \"1\" remains (expected no unparsed "
       "input)"},
      // An offset is only read after a time of day; a fraction only after a second.
      {"2024-02-29+01:00", D,
       "parsed value '2024-02-29', but unparsed input \"+01:00\" remains (expected no unparsed input)"},
      {"2024-02-29T13:05.5", DT,
       "parsed value '2024-02-29T13:05', but unparsed input \".5\" remains (expected no unparsed input)"},
      {"2024-02-29T130", DT,
       "parsed value '2024-02-29T13', but unparsed input \"0\" remains (expected no unparsed input)"},
      {"2024-02-29T12:00+01:0030", DT,
       "parsed value '2024-02-29T12:00+01:00', but unparsed input \"30\" remains (expected no unparsed input)"},
      {"2024-02-29[Europe/Paris]x", D,
       "parsed value '2024-02-29[Europe/Paris]', but unparsed input \"x\" remains (expected no unparsed input)"},
      // Left-over text is reported before a Zulu offset.
      {"2024-02-29T12:00Zx", D,
       "parsed value '2024-02-29T12:00Z', but unparsed input \"x\" remains (expected no unparsed input)"},
      {"2024-02-29T12:00Z", D,
       "cannot parse civil date from string with a Zulu offset, parse as a `Timestamp` and convert to a civil "
       "date instead"},
      {"2024-02-29T12:00z[Europe/Paris]", DT,
       "cannot parse civil date from string with a Zulu offset, parse as a `Timestamp` and convert to a civil "
       "datetime instead"},
  });
}

// A critical flag is refused on a key-value annotation but accepted on a time zone, as the
// accepted forms show. A time zone name stops at ']', and none of its components may be empty or
// exactly "..". An offset annotation needs ':' between hours and minutes and allows hours only up
// to 23. A value is groups of letters and digits joined by single '-', and a key starts with a
// lower-case letter or '_'.
TEST(DateReading, AnnotationRefusals) {
  check_table({
      {"2024-02-29[!u-ca=iso8601]", D,
       "found unsupported RFC 9557 annotation with key \"u-ca\" with the critical flag ('!') set"},
      {"2024-02-29T12:00[Europe/Paris][!u-ca=iso8601]", DT,
       "found unsupported RFC 9557 annotation with key \"u-ca\" with the critical flag ('!') set"},
      {"2024-02-29[Europe/Paris", D,
       "failed to parse time zone annotation \"[Europe/Paris\": expected ']' after time zone name, but found end "
       "of input"},
      {"2024-02-29[Europe/Par is]", D,
       "failed to parse time zone annotation \"[Europe/Par is]\": expected ']' after time zone name, but found \" "
       "\" instead"},
      {"2024-02-29[]", D,
       "failed to parse time zone annotation \"[]\": expected a time zone name or an offset after '[', but found "
       "\"]\" instead"},
      {"2024-02-29[Europe/../Paris]", D,
       "failed to parse time zone annotation \"[Europe/../Paris]\": time zone name component \"..\" is not "
       "allowed"},
      {"2024-02-29[Europe/]", D,
       "failed to parse time zone annotation \"[Europe/]\": expected a time zone name component after '/', but "
       "found \"]\" instead"},
      {"2024-02-29[+01]", D,
       "failed to parse time zone annotation \"[+01]\": expected ':' between hours and minutes of the offset, but "
       "found \"]\" instead"},
      {"2024-02-29[+24:00]", D,
       "failed to parse time zone annotation \"[+24:00]\": offset hours are not valid: parameter 'hours' with "
       "value 24 is not in the required range of 0..=23"},
      {"2024-02-29[u-ca=]", D,
       "failed to parse annotation \"[u-ca=]\": expected an annotation value of letters and digits, but found "
       "\"]\" instead"},
      {"2024-02-29[u-ca=a--b]", D,
       "failed to parse annotation \"[u-ca=a--b]\": expected an annotation value of letters and digits, but found "
       "\"-\" instead"},
      {"2024-02-29[u-ca=iso8601", D,
       "failed to parse annotation \"[u-ca=iso8601\": expected ']' after annotation value, but found end of input"},
      // Only the first annotation may be a time zone.
      {"2024-02-29[Europe/Paris][Europe/Paris]", D,
       "failed to parse annotation \"[Europe/Paris]\": expected an annotation key (a lower-case letter or '_' "
       "first), but found \"E\" instead"},
      {"2024-02-29[u-ca=iso8601][europe/paris]", D,
       "failed to parse annotation \"[europe/paris]\": expected '=' after annotation key \"europe\", but found "
       "\"/\" instead"},
  });
}

// Messages quote text with escapes. A double quote, apostrophe, backslash and tab take a backslash
// form, NUL and DEL become \x00 and \x7F, and a newline becomes \n. A space stays as it is, which
// gives the doubled space after "got". A complete non-ASCII character is quoted whole, but a
// single offending byte, or a character cut short, is shown as \x bytes.
TEST(DateReading, EscapesInMessages) {
  check_table({
      {"2024-0\"-01", D,
       "failed to parse month in date \"2024-0\\\"-01\": failed to parse \"0\\\"\" as month (a two digit "
       "integer): invalid digit, expected 0-9 but got \\\""},
      {"2024-01-0'", D,
       "failed to parse day in date \"2024-01-0'\": failed to parse \"0'\" as day (a two digit integer): invalid "
       "digit, expected 0-9 but got \\'"},
      {"2024-01-0\\", D,
       "failed to parse day in date \"2024-01-0\\\\\": failed to parse \"0\\\\\" as day (a two digit integer): "
       "invalid digit, expected 0-9 but got \\\\"},
      {"2024-01-0\t", D,
       "failed to parse day in date \"2024-01-0\\t\": failed to parse \"0\\t\" as day (a two digit integer): "
       "invalid digit, expected 0-9 but got \\t"},
      {"2024-01- 1", D,
       "failed to parse day in date \"2024-01- 1\": failed to parse \" 1\" as day (a two digit integer): invalid "
       "digit, expected 0-9 but got  "},
      {std::string_view("2024-01-0\0", 10), D,
       "failed to parse day in date \"2024-01-0\\x00\": failed to parse \"0\\x00\" as day (a two digit integer): "
       "invalid digit, expected 0-9 but got \\x00"},
      // A character outside ASCII: whole in a text, its first byte alone, and a cut one as bytes.
      {"202\xC3\xA9-01-01", D,
       "failed to parse year in date \"202\xC3\xA9-01-01\": failed to parse \"202\\xC3\" as year (a four digit "
       "integer): invalid digit, expected 0-9 but got \\xC3"},
      {"2024-02-29T12:00:00\x7F\n", DT,
       "parsed value '2024-02-29T12:00:00', but unparsed input \"\\x7F\\n\" remains (expected no unparsed input)"},
  });
}

// Years 0 to 9999 are written in four digits, and negative years with a sign and six digits. A
// fraction is written only when it is non-zero, with trailing zeros removed: 250,000,000 ns gives
// ".25" and 500 ns gives ".0000005".
TEST(DateWriting, NegativeYearsAndFractions) {
  struct DateCase {
    Date value;
    std::string_view text;
  };
  for (const auto& c : std::vector<DateCase>{{{2024, 2, 29}, "2024-02-29"},
                                             {{1, 1, 1}, "0001-01-01"},
                                             {{0, 12, 31}, "0000-12-31"},
                                             {{-1, 1, 1}, "-000001-01-01"},
                                             {{-9999, 1, 1}, "-009999-01-01"},
                                             {{9999, 12, 31}, "9999-12-31"}}) {
    EXPECT_EQ(format_date(c.value), c.text);
    // Each written text is read back and must equal the value, so writing and reading agree on
    // every row.
    auto back = parse_date(c.text);
    ASSERT_TRUE(back.ok()) << back.error();
    EXPECT_EQ(*back, c.value);
  }

  struct DateTimeCase {
    DateTime value;
    std::string_view text;
  };
  for (const auto& c : std::vector<DateTimeCase>{
           {{{2024, 2, 29}, 13, 5, 0, 250'000'000}, "2024-02-29T13:05:00.25"},
           {{{2024, 2, 29}, 13, 5, 0, 0}, "2024-02-29T13:05:00"},
           {{{2024, 2, 29}, 0, 0, 0, 1}, "2024-02-29T00:00:00.000000001"},
           {{{2024, 2, 29}, 0, 0, 0, 120'000'000}, "2024-02-29T00:00:00.12"},
           {{{2024, 2, 29}, 23, 59, 59, 999'999'999}, "2024-02-29T23:59:59.999999999"},
           {{{-1, 12, 31}, 1, 2, 3, 500}, "-000001-12-31T01:02:03.0000005"}}) {
    EXPECT_EQ(format_datetime(c.value), c.text);
    // The same round trip for date-times, which also shows that a written fraction reads back to
    // the exact nanoseconds.
    auto back = parse_datetime(c.text);
    ASSERT_TRUE(back.ok()) << back.error();
    EXPECT_EQ(*back, c.value);
  }

  // The append functions add to an existing string with nothing between values: the date-time ends
  // at "03" and the negative year's sign follows at once.
  std::string out = "x=";
  append_datetime(out, DateTime{{2024, 2, 29}, 1, 2, 3, 0});
  append_date(out, Date{-5, 6, 7});
  EXPECT_EQ(out, "x=2024-02-29T01:02:03-000005-06-07");
}

// make_date and make_datetime report a bad field with the bare range message, without the readers'
// "failed to parse" wrapping. The allowed day depends on month and year: 31 in January, 30 in
// April and 28 in February 2023.
TEST(DateMaking, RangeRefusals) {
  EXPECT_EQ(*make_date(2024, 2, 29), (Date{2024, 2, 29}));
  // The smallest year combined with the last nanosecond of a day is still accepted.
  EXPECT_EQ(*make_datetime(-9999, 1, 1, 23, 59, 59, 999'999'999), (DateTime{{-9999, 1, 1}, 23, 59, 59, 999'999'999}));

  // Seven fields in make_datetime's order: year, month, day, hour, minute, second and nanosecond.
  struct Case {
    int parts[7];
    std::string_view message;
  };
  // Each row has exactly one field out of range, so the message names that field. A negative
  // minute or year is reported with its sign, unlike a year read from text.
  for (const auto& c : std::vector<Case>{
           {{10000, 1, 1, 0, 0, 0, 0}, "parameter 'year' with value 10000 is not in the required range of -9999..=9999"},
           {{-10000, 1, 1, 0, 0, 0, 0},
            "parameter 'year' with value -10000 is not in the required range of -9999..=9999"},
           {{2024, 13, 1, 0, 0, 0, 0}, "parameter 'month' with value 13 is not in the required range of 1..=12"},
           {{2024, 0, 1, 0, 0, 0, 0}, "parameter 'month' with value 0 is not in the required range of 1..=12"},
           {{2024, 1, 32, 0, 0, 0, 0}, "parameter 'day' with value 32 is not in the required range of 1..=31"},
           {{2024, 4, 31, 0, 0, 0, 0}, "parameter 'day' with value 31 is not in the required range of 1..=30"},
           {{2023, 2, 29, 0, 0, 0, 0}, "parameter 'day' with value 29 is not in the required range of 1..=28"},
           {{2024, 1, 1, 24, 0, 0, 0}, "parameter 'hour' with value 24 is not in the required range of 0..=23"},
           {{2024, 1, 1, 0, -1, 0, 0}, "parameter 'minute' with value -1 is not in the required range of 0..=59"},
           {{2024, 1, 1, 0, 0, 60, 0}, "parameter 'second' with value 60 is not in the required range of 0..=59"},
           {{2024, 1, 1, 0, 0, 0, 1'000'000'000},
            "parameter 'subsec_nanosecond' with value 1000000000 is not in the required range of 0..=999999999"},
       }) {
    const int* p = c.parts;
    auto r = make_datetime(p[0], p[1], p[2], p[3], p[4], p[5], p[6]);
    ASSERT_FALSE(r.ok()) << c.message;
    EXPECT_EQ(r.error(), c.message);
    // A row whose time fields are all zero has a valid time, so make_date on the date fields alone
    // must give the same message. Rows that fail on a time field are skipped, since make_date
    // takes no time.
    if (p[3] == 0 && p[4] == 0 && p[5] == 0 && p[6] == 0) {
      auto d = make_date(p[0], p[1], p[2]);
      ASSERT_FALSE(d.ok());
      EXPECT_EQ(d.error(), c.message);
    }
  }
}

}  // namespace
}  // namespace voram_client
