// Calendar dates and date-times: the texts written, and the reading of ISO 8601 dates and
// date-times with the RFC 9557 suffixes.
//
// The reader works on bytes with a cursor. Every component reader returns its own cause, and the
// caller wraps it in the description of what was being read, so a refusal comes out as one chain
// "outermost: ...: innermost". Callers match on these texts, so each wording below is fixed.
#include "voram_client/datetime.hpp"

#include <array>
#include <optional>

#include "voram_client/text.hpp"

namespace voram_client {
namespace {

using Message = std::string;
template <class T>
using Res = Result<T, Message>;

constexpr int kMinYear = -9999;
constexpr int kMaxYear = 9999;

bool is_leap_year(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int days_in_month(int y, int m) {
  static constexpr std::array<int, 12> kDays = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && is_leap_year(y) ? 29 : kDays[static_cast<std::size_t>(m - 1)];
}

// ---------------------------------------------------------------------------------------------
// Message texts

std::string range_cause(std::string_view name, long long value, long long lo, long long hi) {
  std::string out = "parameter '";
  out.append(name);
  out.append("' with value ");
  text::append_int(out, value);
  out.append(" is not in the required range of ");
  text::append_int(out, lo);
  out.append("..=");
  text::append_int(out, hi);
  return out;
}

void append_hex_byte(std::string& out, unsigned char b) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out.append("\\x");
  out.push_back(kHex[b >> 4]);
  out.push_back(kHex[b & 0xF]);
}

// A text or an excerpt of one, without the quotes around it: printable characters as they are;
// quote, backslash, tab, line feed and carriage return as backslash escapes; every byte of any
// other character (and every byte that is not valid UTF-8) as \xHH.
void append_escaped(std::string& out, std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto b = static_cast<unsigned char>(s[i]);
    switch (b) {
      case '"': out.append("\\\""); ++i; continue;
      case '\\': out.append("\\\\"); ++i; continue;
      case '\t': out.append("\\t"); ++i; continue;
      case '\n': out.append("\\n"); ++i; continue;
      case '\r': out.append("\\r"); ++i; continue;
      default: break;
    }
    const std::size_t start = i;
    const char32_t c = text::decode_utf8(s, i);
    const bool invalid = c == 0xFFFD && i - start == 1;
    if (!invalid && c >= 0x20 && text::is_printable(c)) {
      out.append(s.substr(start, i - start));
    } else {
      for (std::size_t k = start; k < i; ++k) append_hex_byte(out, static_cast<unsigned char>(s[k]));
    }
  }
}

std::string quoted(std::string_view s) {
  std::string out = "\"";
  append_escaped(out, s);
  out.push_back('"');
  return out;
}

// One byte standing alone: printable ASCII and the blank unchanged, quotes, backslash, tab,
// line feed and carriage return as backslash escapes, any other byte as \xHH.
std::string single_char(unsigned char b) {
  switch (b) {
    case '"': return "\\\"";
    case '\'': return "\\'";
    case '\\': return "\\\\";
    case '\t': return "\\t";
    case '\n': return "\\n";
    case '\r': return "\\r";
    default: break;
  }
  std::string out;
  if (b >= 0x20 && b < 0x7F) {
    out.push_back(static_cast<char>(b));
  } else {
    append_hex_byte(out, b);
  }
  return out;
}

// "outer: cause"
Message chain(std::string outer, std::string_view cause) {
  outer.append(": ");
  outer.append(cause);
  return outer;
}

// Wraps the refusal of `r`, if any, in a description; `subject`, when given, is quoted after it.
template <class T>
Res<T> within(Res<T> r, std::string_view description, std::optional<std::string_view> subject = std::nullopt) {
  if (r.ok()) return r;
  std::string outer(description);
  if (subject) outer.append(quoted(*subject));
  return Err{chain(std::move(outer), r.error())};
}

// ---------------------------------------------------------------------------------------------
// The cursor over the text

class Cursor {
 public:
  explicit Cursor(std::string_view text) : text_(text) {}

  std::string_view whole() const { return text_; }
  std::string_view rest() const { return text_.substr(pos_); }
  std::string_view consumed() const { return text_.substr(0, pos_); }
  std::size_t left() const { return text_.size() - pos_; }
  bool at_end() const { return pos_ == text_.size(); }
  char peek(std::size_t ahead = 0) const { return pos_ + ahead < text_.size() ? text_[pos_ + ahead] : '\0'; }
  bool next_is(char c) const { return !at_end() && text_[pos_] == c; }
  bool next_is_digit(std::size_t ahead = 0) const {
    return pos_ + ahead < text_.size() && text_[pos_ + ahead] >= '0' && text_[pos_ + ahead] <= '9';
  }
  bool eat(char c) {
    if (!next_is(c)) return false;
    ++pos_;
    return true;
  }
  void advance(std::size_t n = 1) { pos_ += n; }
  std::string_view take(std::size_t n) {
    std::string_view out = text_.substr(pos_, n);
    pos_ += n;
    return out;
  }

  // The next character (a whole UTF-8 sequence when it is one) in double quotes.
  std::string next_char_quoted() const {
    std::size_t i = pos_;
    text::decode_utf8(text_, i);
    return quoted(text_.substr(pos_, i - pos_));
  }
  // ", but found end of input" or ", but found "x" instead".
  std::string found() const {
    return at_end() ? ", but found end of input" : ", but found " + next_char_quoted() + " instead";
  }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

// ---------------------------------------------------------------------------------------------
// Fixed-width numbers

// A fixed-width component: how it is described in its messages and what values it may take.
struct Component {
  std::size_t width;
  std::string_view short_input;  // cause when fewer than `width` characters are left
  std::string_view as;           // "month (a two digit integer)"
  std::string_view invalid;      // "month is not valid"
  std::string_view name;         // parameter name of the range cause
  int lo;
  int hi;
};

constexpr Component kMonth{2, "expected two digit month, but found end of input", "month (a two digit integer)",
                           "month is not valid", "month", 1, 12};
constexpr Component kDay{2, "expected two digit day, but found end of input", "day (a two digit integer)",
                         "day is not valid", "day", 1, 31};
constexpr Component kHour{2, "expected two digit hour, but found end of input", "hour (a two digit integer)",
                          "hour is not valid", "hour", 0, 23};
constexpr Component kMinute{2, "expected two digit minute, but found end of input", "minute (a two digit integer)",
                            "minute is not valid", "minute", 0, 59};
constexpr Component kSecond{2, "expected two digit second, but found end of input", "second (a two digit integer)",
                            "second is not valid", "second", 0, 59};
constexpr Component kOffsetHours{2, "expected two digit hour after sign, but found end of input",
                                 "hours (a two digit integer)", "offset hours are not valid", "hours", 0, 25};
constexpr Component kOffsetMinutes{2, "expected two digit minute after hours, but found end of input",
                                   "minutes (a two digit integer)", "minutes are not valid", "minutes", 0, 59};
constexpr Component kOffsetSeconds{2, "expected two digit second after hours, but found end of input",
                                   "seconds (a two digit integer)", "time zone offset seconds are not valid",
                                   "seconds", 0, 59};
// The offset inside a time zone annotation, which RFC 9557 limits to a time of day's hour.
constexpr Component kZoneHours{2, "expected two digit hour after sign, but found end of input",
                               "hours (a two digit integer)", "offset hours are not valid", "hours", 0, 23};

// Reads the component's digits without checking their range.
Res<int> read_digits(Cursor& c, const Component& comp) {
  if (c.left() < comp.width) return Err{Message(comp.short_input)};
  const std::string_view chars = c.take(comp.width);
  int value = 0;
  for (char ch : chars) {
    if (ch < '0' || ch > '9') {
      std::string outer = "failed to parse " + quoted(chars) + " as ";
      outer.append(comp.as);
      return Err{chain(std::move(outer),
                       "invalid digit, expected 0-9 but got " + single_char(static_cast<unsigned char>(ch)))};
    }
    value = value * 10 + (ch - '0');
  }
  return value;
}

Res<void> check_range(int value, const Component& comp) {
  if (value < comp.lo || value > comp.hi) {
    return Err{chain(std::string(comp.invalid), range_cause(comp.name, value, comp.lo, comp.hi))};
  }
  return {};
}

Res<int> read_component(Cursor& c, const Component& comp) {
  const int value = VORAM_TRY(read_digits(c, comp));
  VORAM_TRY(check_range(value, comp));
  return value;
}

// ---------------------------------------------------------------------------------------------
// Date

constexpr Component kYear4{4, "expected four digit year (or leading sign for six digit year), but found end of input",
                           "year (a four digit integer)", "year is not valid", "year", kMinYear, kMaxYear};
constexpr Component kYear6{6, "expected six digit year (because of a leading sign), but found end of input",
                           "year (a six digit integer)", "year is not valid", "year", kMinYear, kMaxYear};

Res<int> read_year(Cursor& c) {
  if (!c.next_is('+') && !c.next_is('-')) return read_component(c, kYear4);
  const bool negative = c.peek() == '-';
  c.advance();
  const int magnitude = VORAM_TRY(read_digits(c, kYear6));
  if (negative && magnitude == 0) {
    return Err{Message("year zero must be written without a sign or a positive sign, but not a negative sign")};
  }
  // The range is checked on the unsigned value, which is also what the message shows.
  VORAM_TRY(check_range(magnitude, kYear6));
  return negative ? -magnitude : magnitude;
}

Res<void> read_month_separator(Cursor& c, bool extended) {
  if (extended) {
    if (c.at_end()) return Err{Message("expected '-' separator, but found end of input")};
    if (!c.eat('-')) return Err{"expected '-' separator, but found " + c.next_char_quoted() + " instead"};
  } else if (c.next_is('-')) {
    return Err{Message("expected no separator after month since none was found after the year, but found a '-' separator")};
  }
  return {};
}

Res<Date> read_date(Cursor& c) {
  const std::string_view whole = c.whole();
  const int year = VORAM_TRY(within(read_year(c), "failed to parse year in date ", whole));
  const bool extended = c.eat('-');
  const int month = VORAM_TRY(within(read_component(c, kMonth), "failed to parse month in date ", whole));
  VORAM_TRY(within(read_month_separator(c, extended), "failed to parse separator after month"));
  const int day = VORAM_TRY(within(read_component(c, kDay), "failed to parse day in date ", whole));
  const int length = days_in_month(year, month);
  if (day > length) {
    return Err{chain("date parsed from " + quoted(whole) + " is not valid", range_cause("day", day, 1, length))};
  }
  return Date{static_cast<std::int16_t>(year), static_cast<std::int8_t>(month), static_cast<std::int8_t>(day)};
}

// ---------------------------------------------------------------------------------------------
// Time of day and UTC offset

struct TimeOfDay {
  int hour = 0;
  int minute = 0;
  int second = 0;
  std::int32_t nanosecond = 0;
};

// After a second: "." or "," and one to nine digits, the leading digits of the nanosecond.
// Digits beyond the ninth are left for the caller (they end up as left-over text).
Res<std::int32_t> read_fraction(Cursor& c) {
  if (!c.next_is('.') && !c.next_is(',')) return 0;
  c.advance();
  std::int32_t value = 0;
  int digits = 0;
  while (digits < 9 && c.next_is_digit()) {
    value = value * 10 + (c.peek() - '0');
    c.advance();
    ++digits;
  }
  if (digits == 0) {
    return Err{Message("found decimal after seconds component, but did not find any decimal digits after decimal")};
  }
  for (; digits < 9; ++digits) value *= 10;
  return value;
}

Res<TimeOfDay> read_time(Cursor& c) {
  const std::string_view rest = c.rest();
  TimeOfDay t;
  t.hour = VORAM_TRY(within(read_component(c, kHour), "failed to parse hour in time ", rest));
  // The form is set by what follows the hour: with ":" every further component is introduced by
  // one; without, a component is there only when two digits follow.
  const bool extended = c.next_is(':');
  auto has_next = [&] { return extended ? c.eat(':') : c.next_is_digit(0) && c.next_is_digit(1); };
  if (!has_next()) return t;
  t.minute = VORAM_TRY(within(read_component(c, kMinute), "failed to parse minute in time ", rest));
  if (!has_next()) return t;
  const int second = VORAM_TRY(within(read_digits(c, kSecond), "failed to parse second in time ", rest));
  if (second != 60) VORAM_TRY(within(check_range(second, kSecond), "failed to parse second in time ", rest));
  // A leap second has no place in a civil time: it is read as the last second of its minute.
  t.second = second == 60 ? 59 : second;
  t.nanosecond = VORAM_TRY(within(read_fraction(c), "failed to parse fractional nanoseconds in time ", rest));
  return t;
}

// A numeric UTC offset, from its sign on: hours, then optionally minutes, seconds and a fraction,
// with ":" between them or with no separator at all. It is checked and then dropped.
Res<void> read_numeric_offset(Cursor& c) {
  const std::string_view from_sign = c.rest();
  c.advance();
  VORAM_TRY(within(read_component(c, kOffsetHours), "failed to parse hours in UTC numeric offset ", from_sign));
  const bool extended = c.next_is(':');
  auto has_next = [&] { return extended ? c.eat(':') : c.next_is_digit(); };
  if (!has_next()) return {};
  VORAM_TRY(within(read_component(c, kOffsetMinutes), "failed to parse minutes in UTC numeric offset ", from_sign));
  if (!has_next()) return {};
  VORAM_TRY(within(read_component(c, kOffsetSeconds), "failed to parse seconds in UTC numeric offset ", from_sign));
  VORAM_TRY(within(read_fraction(c), "failed to parse fractional nanoseconds in UTC numeric offset ", from_sign));
  return {};
}

// ---------------------------------------------------------------------------------------------
// RFC 9557 annotations

bool is_alpha(char ch) { return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z'); }
bool is_digit(char ch) { return ch >= '0' && ch <= '9'; }
bool is_zone_initial(char ch) { return is_alpha(ch) || ch == '.' || ch == '_'; }
bool is_zone_char(char ch) { return is_zone_initial(ch) || is_digit(ch) || ch == '-' || ch == '+'; }
bool is_key_initial(char ch) { return (ch >= 'a' && ch <= 'z') || ch == '_'; }
bool is_key_char(char ch) { return is_key_initial(ch) || is_digit(ch) || ch == '-'; }
bool is_alphanum(char ch) { return is_alpha(ch) || is_digit(ch); }

// Whether the annotation at the cursor ("[" first) has the shape of a key-value annotation:
// a key directly followed by "=". Anything else in the first place is read as a time zone.
bool looks_like_key_value(const Cursor& c) {
  std::size_t i = 1;
  if (c.peek(i) == '!') ++i;
  if (!is_key_initial(c.peek(i))) return false;
  while (is_key_char(c.peek(i))) ++i;
  return c.peek(i) == '=';
}

Res<void> expect_close(Cursor& c, std::string_view after) {
  if (c.eat(']')) return {};
  return Err{"expected ']' after " + std::string(after) + c.found()};
}

// [Europe/Paris] or [+01:00], either possibly marked critical; the zone is checked, not used.
Res<void> read_zone_annotation_body(Cursor& c) {
  c.advance();  // "["
  c.eat('!');
  if (c.next_is('+') || c.next_is('-')) {
    c.advance();
    VORAM_TRY(read_component(c, kZoneHours));
    if (!c.eat(':')) return Err{"expected ':' between hours and minutes of the offset" + c.found()};
    VORAM_TRY(read_component(c, kOffsetMinutes));
    return expect_close(c, "time zone offset");
  }
  if (!is_zone_initial(c.peek())) return Err{"expected a time zone name or an offset after '['" + c.found()};
  while (true) {
    std::size_t n = 0;
    while (is_zone_char(c.peek(n))) ++n;
    const std::string_view part = c.take(n);
    if (part == "." || part == "..") {
      return Err{"time zone name component " + quoted(part) + " is not allowed"};
    }
    if (!c.eat('/')) break;
    if (!is_zone_initial(c.peek())) return Err{"expected a time zone name component after '/'" + c.found()};
  }
  return expect_close(c, "time zone name");
}

// [key=value] or [key=value-value...], possibly marked critical, which is refused.
Res<void> read_key_value_annotation(Cursor& c) {
  const std::string_view from_bracket = c.rest();
  c.advance();  // "["
  const bool critical = c.eat('!');
  auto malformed = [&](std::string cause) -> Res<void> {
    return Err{chain("failed to parse annotation " + quoted(from_bracket), cause)};
  };
  if (!is_key_initial(c.peek())) {
    return malformed("expected an annotation key (a lower-case letter or '_' first)" + c.found());
  }
  std::size_t n = 0;
  while (is_key_char(c.peek(n))) ++n;
  const std::string_view key = c.take(n);
  if (!c.eat('=')) return malformed("expected '=' after annotation key " + quoted(key) + c.found());
  do {
    if (!is_alphanum(c.peek())) return malformed("expected an annotation value of letters and digits" + c.found());
    while (is_alphanum(c.peek())) c.advance();
  } while (c.eat('-'));
  if (!c.eat(']')) return malformed("expected ']' after annotation value" + c.found());
  if (critical) {
    return Err{"found unsupported RFC 9557 annotation with key " + quoted(key) + " with the critical flag ('!') set"};
  }
  return {};
}

// A time zone first, then key-value annotations, each checked and then dropped.
Res<void> read_annotations(Cursor& c) {
  for (bool first = true; c.next_is('['); first = false) {
    if (first && !looks_like_key_value(c)) {
      const std::string_view from_bracket = c.rest();
      VORAM_TRY(within(read_zone_annotation_body(c), "failed to parse time zone annotation ", from_bracket));
    } else {
      VORAM_TRY(read_key_value_annotation(c));
    }
  }
  return {};
}

// ---------------------------------------------------------------------------------------------
// The whole text

struct Parsed {
  Date date;
  TimeOfDay time;  // midnight when the text has no time of day
  bool zulu = false;
};

Res<Parsed> parse_text(std::string_view text) {
  Cursor c(text);
  Parsed p;
  p.date = VORAM_TRY(read_date(c));
  if (c.next_is('T') || c.next_is('t') || c.next_is(' ')) {
    c.advance();
    p.time = VORAM_TRY(read_time(c));
    if (c.next_is('Z') || c.next_is('z')) {
      c.advance();
      p.zulu = true;
    } else if (c.next_is('+') || c.next_is('-')) {
      VORAM_TRY(read_numeric_offset(c));
    }
  }
  VORAM_TRY(read_annotations(c));
  if (!c.at_end()) {
    std::string msg = "parsed value '";
    append_escaped(msg, c.consumed());
    msg.append("', but unparsed input ");
    msg.append(quoted(c.rest()));
    msg.append(" remains (expected no unparsed input)");
    return Err{std::move(msg)};
  }
  return p;
}

constexpr std::string_view kZuluMessage =
    "cannot parse civil date from string with a Zulu offset, parse as a `Timestamp` and convert to a civil ";

// ---------------------------------------------------------------------------------------------
// Writing

// The sign when negative, then the magnitude with at least `width` digits.
void append_padded(std::string& out, long long value, int width) {
  char buf[24];
  unsigned long long magnitude = value < 0 ? 0ULL - static_cast<unsigned long long>(value)
                                           : static_cast<unsigned long long>(value);
  int n = 0;
  do {
    buf[n++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (value < 0) out.push_back('-');
  for (int i = n; i < width; ++i) out.push_back('0');
  while (n > 0) out.push_back(buf[--n]);
}

}  // namespace

Result<Date, std::string> make_date(int year, int month, int day) {
  if (year < kMinYear || year > kMaxYear) return Err{range_cause("year", year, kMinYear, kMaxYear)};
  if (month < 1 || month > 12) return Err{range_cause("month", month, 1, 12)};
  if (day < 1 || day > 31) return Err{range_cause("day", day, 1, 31)};
  const int length = days_in_month(year, month);
  if (day > length) return Err{range_cause("day", day, 1, length)};
  return Date{static_cast<std::int16_t>(year), static_cast<std::int8_t>(month), static_cast<std::int8_t>(day)};
}

Result<DateTime, std::string> make_datetime(int year, int month, int day, int hour, int minute, int second,
                                            int nanosecond) {
  const Date d = VORAM_TRY(make_date(year, month, day));
  if (hour < 0 || hour > 23) return Err{range_cause("hour", hour, 0, 23)};
  if (minute < 0 || minute > 59) return Err{range_cause("minute", minute, 0, 59)};
  if (second < 0 || second > 59) return Err{range_cause("second", second, 0, 59)};
  if (nanosecond < 0 || nanosecond > 999'999'999) {
    return Err{range_cause("subsec_nanosecond", nanosecond, 0, 999'999'999)};
  }
  return DateTime{d, static_cast<std::int8_t>(hour), static_cast<std::int8_t>(minute),
                  static_cast<std::int8_t>(second), nanosecond};
}

void append_date(std::string& out, const Date& d) {
  // Years before 0 take six digits after the sign, the others four.
  append_padded(out, d.year, d.year < 0 ? 6 : 4);
  out.push_back('-');
  append_padded(out, d.month, 2);
  out.push_back('-');
  append_padded(out, d.day, 2);
}

std::string format_date(const Date& d) {
  std::string out;
  append_date(out, d);
  return out;
}

void append_datetime(std::string& out, const DateTime& dt) {
  append_date(out, dt.date);
  out.push_back('T');
  append_padded(out, dt.hour, 2);
  out.push_back(':');
  append_padded(out, dt.minute, 2);
  out.push_back(':');
  append_padded(out, dt.second, 2);
  if (dt.nanosecond != 0) {
    out.push_back('.');
    const std::size_t start = out.size();
    append_padded(out, dt.nanosecond, 9);
    std::size_t end = out.size();
    while (end > start && out[end - 1] == '0') --end;
    out.resize(end);
  }
}

std::string format_datetime(const DateTime& dt) {
  std::string out;
  append_datetime(out, dt);
  return out;
}

Result<DateTime, std::string> parse_datetime(std::string_view text) {
  const Parsed p = VORAM_TRY(parse_text(text));
  if (p.zulu) return Err{std::string(kZuluMessage) + "datetime instead"};
  return DateTime{p.date, static_cast<std::int8_t>(p.time.hour), static_cast<std::int8_t>(p.time.minute),
                  static_cast<std::int8_t>(p.time.second), p.time.nanosecond};
}

Result<Date, std::string> parse_date(std::string_view text) {
  const Parsed p = VORAM_TRY(parse_text(text));
  if (p.zulu) return Err{std::string(kZuluMessage) + "date instead"};
  return p.date;
}

}  // namespace voram_client
