#include "voram_client/json/parser.hpp"

#include <array>
#include <charconv>
#include <climits>
#include <cstring>
#include <unordered_map>

#include "voram_client/text.hpp"

namespace voram_client::json {
namespace {

constexpr std::string_view kEofValue = "EOF while parsing a value";
constexpr std::string_view kEofList = "EOF while parsing a list";
constexpr std::string_view kEofObject = "EOF while parsing an object";
constexpr std::string_view kEofString = "EOF while parsing a string";
constexpr std::string_view kInvalidNumber = "invalid number";
constexpr std::string_view kOutOfRange = "number out of range";
constexpr std::string_view kTrailingComma = "trailing comma";
constexpr std::string_view kTrailingCharacters = "trailing characters";
constexpr std::string_view kInvalidEscape = "invalid escape";
constexpr std::string_view kExpectedValue = "expected value";
constexpr std::string_view kKeyMustBeString = "key must be a string";
constexpr std::string_view kExpectedColon = "expected `:`";
constexpr std::string_view kExpectedListCommaOrEnd = "expected `,` or `]`";
constexpr std::string_view kExpectedObjectCommaOrEnd = "expected `,` or `}`";
constexpr std::string_view kLoneSurrogate = "lone leading surrogate in hex escape";
constexpr std::string_view kUnexpectedEndOfHex = "unexpected end of hex escape";
constexpr std::string_view kInvalidCodePoint = "invalid unicode code point";
constexpr std::string_view kControlCharacter = "control character (\\u0000-\\u001F) found while parsing a string";
constexpr std::string_view kRecursionLimit = "recursion limit exceeded";

inline bool is_digit(int c) noexcept { return c >= '0' && c <= '9'; }

// Bytes that end a run of plain string content: the quote, the backslash, control characters.
constexpr std::array<bool, 256> make_string_stops() {
  std::array<bool, 256> t{};
  for (int c = 0; c < 0x20; ++c) t[c] = true;
  t['"'] = true;
  t['\\'] = true;
  return t;
}
constexpr std::array<bool, 256> kStringStop = make_string_stops();

int hex_value(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool valid_utf8(std::string_view s) noexcept {
  std::size_t i = 0;
  while (i < s.size()) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    const std::size_t before = i;
    if (text::decode_utf8(s, i) == 0xFFFD) {
      // U+FFFD itself is valid (three bytes EF BF BD); anything else decoding to it is not.
      if (i - before != 3 || s.compare(before, 3, "\xEF\xBF\xBD") != 0) return false;
    }
  }
  return true;
}

// Whether a float text whose conversion left the 64-bit range is too large (rather than too
// small): its first significant digit stands left of the decimal point after the exponent.
bool float_text_overflows(std::string_view t) noexcept {
  std::size_t p = 0;
  if (p < t.size() && t[p] == '-') ++p;
  long long magnitude = 0;
  bool significant = false;
  while (p < t.size() && is_digit(t[p])) {
    if (t[p] != '0') significant = true;
    if (significant) ++magnitude;
    ++p;
  }
  if (p < t.size() && t[p] == '.') {
    ++p;
    while (p < t.size() && is_digit(t[p])) {
      if (!significant) {
        if (t[p] != '0') significant = true; else --magnitude;
      }
      ++p;
    }
  }
  long long exp = 0;
  if (p < t.size() && (t[p] == 'e' || t[p] == 'E')) {
    ++p;
    bool neg = false;
    if (p < t.size() && (t[p] == '+' || t[p] == '-')) neg = t[p++] == '-';
    while (p < t.size() && is_digit(t[p])) {
      if (exp < 1000000000000LL) exp = exp * 10 + (t[p] - '0');
      ++p;
    }
    if (neg) exp = -exp;
  }
  return magnitude + exp > 0;
}

}  // namespace

// ---------------------------------------------------------------- positions

// `at` counts the bytes read; the error names the last of them, the character at which reading
// stopped (a line feed belongs to the line it ends). Nothing read yet names the first place.
Error Parser::position_error(std::string_view msg, std::size_t at) const {
  if (at == 0) return Error(std::string(msg), 1, 1);
  const std::size_t last = at - 1;
  const std::size_t nl = last == 0 ? std::string_view::npos : s_.rfind('\n', last - 1);
  const std::size_t start_of_line = nl == std::string_view::npos ? 0 : nl + 1;
  std::uint32_t line = 1;
  for (std::size_t k = 0; k < start_of_line; ++k) line += s_[k] == '\n';
  return Error(std::string(msg), line, static_cast<std::uint32_t>(last - start_of_line + 1));
}

Error Parser::error(std::string_view msg) const { return position_error(msg, i_); }

Error Parser::peek_error(std::string_view msg) const {
  return position_error(msg, i_ < s_.size() ? i_ + 1 : s_.size());
}

Error Parser::fix_position(Error e) const {
  if (e.has_position()) return e;
  return error(e.message);
}

// ---------------------------------------------------------------- scalars

bool Parser::scan_ident(std::string_view rest) {
  for (char expected : rest) {
    if (i_ >= s_.size()) return fail(error(kEofValue));
    if (s_[i_++] != expected) return fail(error("expected ident"));
  }
  return true;
}

// When a number is only skipped (`convert` false) its text is checked for form alone, and a
// number cut off by the end of the text is an invalid number.
bool Parser::scan_exponent(bool nonzero, bool convert, bool& overflow_to_zero) {
  ++i_;  // 'e' or 'E'
  bool positive_exp = true;
  if (i_ < s_.size() && (s_[i_] == '+' || s_[i_] == '-')) positive_exp = s_[i_++] == '+';
  if (i_ >= s_.size()) return fail(error(convert ? kEofValue : kInvalidNumber));
  const char first = s_[i_++];
  if (!is_digit(first)) return fail(error(kInvalidNumber));
  std::int32_t exp = first - '0';
  while (i_ < s_.size() && is_digit(s_[i_])) {
    const int digit = s_[i_++] - '0';
    if (exp > (INT32_MAX - digit) / 10) {
      // A skipped number's exponent is checked for form only, never accumulated past 32 bits.
      if (!convert) {
        while (i_ < s_.size() && is_digit(s_[i_])) ++i_;
        return true;
      }
      // An exponent beyond 32 bits: out of range when it would make the value huge, zero otherwise.
      if (nonzero && positive_exp) return fail(error(kOutOfRange));
      while (i_ < s_.size() && is_digit(s_[i_])) ++i_;
      overflow_to_zero = true;
      return true;
    }
    exp = exp * 10 + digit;
  }
  return true;
}

bool Parser::scan_float_tail(bool positive, std::size_t start, bool nonzero, bool convert, double& out) {
  int c = peek();
  if (c == '.') {
    ++i_;
    const std::size_t digits = i_;
    while (i_ < s_.size() && is_digit(s_[i_])) {
      nonzero |= s_[i_] != '0';
      ++i_;
    }
    if (i_ == digits) return fail(peek_error(i_ < s_.size() || !convert ? kInvalidNumber : kEofValue));
    c = peek();
  }
  bool overflow_to_zero = false;
  if ((c == 'e' || c == 'E') && !scan_exponent(nonzero, convert, overflow_to_zero)) return false;
  if (overflow_to_zero || !convert) {
    out = positive ? 0.0 : -0.0;
    return true;
  }
  const std::string_view t = s_.substr(start, i_ - start);
  auto res = std::from_chars(t.data(), t.data() + t.size(), out);
  if (res.ec == std::errc::result_out_of_range) {
    if (float_text_overflows(t)) return fail(error(kOutOfRange));
    out = positive ? 0.0 : -0.0;
  }
  return true;
}

// At the first digit of a number (after the minus sign, when there is one); `start` is where the
// number's text begins.
bool Parser::scan_number(bool positive, std::size_t start, bool convert, Number& out) {
  if (i_ >= s_.size()) return fail(error(convert ? kEofValue : kInvalidNumber));
  const char c = s_[i_++];
  std::uint64_t sig = 0;
  bool nonzero = false;
  if (c == '0') {
    // Only one leading zero.
    if (i_ < s_.size() && is_digit(s_[i_])) return fail(peek_error(kInvalidNumber));
  } else if (c >= '1' && c <= '9') {
    sig = static_cast<std::uint64_t>(c - '0');
    nonzero = true;
    while (i_ < s_.size() && is_digit(s_[i_])) {
      const auto digit = static_cast<std::uint64_t>(s_[i_] - '0');
      if (sig > (UINT64_MAX - digit) / 10) {
        // Beyond 64 bits: the number becomes a float.
        while (i_ < s_.size() && is_digit(s_[i_])) ++i_;
        double f;
        if (!scan_float_tail(positive, start, true, convert, f)) return false;
        out = Number::from_f64(f);
        return true;
      }
      ++i_;
      sig = sig * 10 + digit;
    }
  } else {
    return fail(error(kInvalidNumber));
  }
  const int next = peek();
  if (next == '.' || next == 'e' || next == 'E') {
    double f;
    if (!scan_float_tail(positive, start, nonzero, convert, f)) return false;
    out = Number::from_f64(f);
  } else if (positive) {
    out = Number::from_u64(sig);
  } else if (sig == 0) {
    out = Number::from_f64(-0.0);
  } else if (sig <= static_cast<std::uint64_t>(INT64_MAX) + 1) {
    out = Number::from_i64(static_cast<std::int64_t>(0 - sig));
  } else {
    out = Number::from_f64(-static_cast<double>(sig));
  }
  return true;
}

bool Parser::scan_hex(std::uint16_t& out) {
  if (s_.size() - i_ < 4) {
    i_ = s_.size();
    return fail(error(kEofString));
  }
  int n = 0;
  bool ok = true;
  for (std::size_t k = 0; k < 4; ++k) {
    const int h = hex_value(s_[i_ + k]);
    ok &= h >= 0;
    n = (n << 4) | (h & 0xF);
  }
  i_ += 4;
  if (!ok) return fail(error(kInvalidEscape));
  out = static_cast<std::uint16_t>(n);
  return true;
}

bool Parser::scan_escape(std::string* out) {
  if (i_ >= s_.size()) return fail(error(kEofString));
  const char ch = s_[i_++];
  char plain;
  switch (ch) {
    case '"': plain = '"'; break;
    case '\\': plain = '\\'; break;
    case '/': plain = '/'; break;
    case 'b': plain = '\b'; break;
    case 'f': plain = '\f'; break;
    case 'n': plain = '\n'; break;
    case 'r': plain = '\r'; break;
    case 't': plain = '\t'; break;
    case 'u': {
      std::uint16_t n;
      if (!scan_hex(n)) return false;
      if (out == nullptr) return true;  // skipped strings are not checked for pairing
      if (n >= 0xDC00 && n <= 0xDFFF) return fail(error(kLoneSurrogate));
      if (n < 0xD800 || n > 0xDBFF) {
        text::append_utf8(*out, n);
        return true;
      }
      // A leading surrogate must be followed by an escaped trailing one.
      if (i_ >= s_.size()) return fail(error(kEofString));
      if (s_[i_++] != '\\') return fail(error(kUnexpectedEndOfHex));
      if (i_ >= s_.size()) return fail(error(kEofString));
      if (s_[i_++] != 'u') return fail(error(kUnexpectedEndOfHex));
      std::uint16_t n2;
      if (!scan_hex(n2)) return false;
      if (n2 < 0xDC00 || n2 > 0xDFFF) return fail(error(kLoneSurrogate));
      text::append_utf8(*out, ((static_cast<char32_t>(n - 0xD800) << 10) | static_cast<char32_t>(n2 - 0xDC00)) + 0x10000);
      return true;
    }
    default: return fail(error(kInvalidEscape));
  }
  if (out) out->push_back(plain);
  return true;
}

// After the opening quote. With `out` null the string is skipped: escapes are checked for form
// only, and a control character is reported where it stands.
bool Parser::scan_str(std::string* out) {
  const std::size_t begin = i_;
  std::size_t run = i_;
  bool non_ascii = false;
  for (;;) {
    while (i_ < s_.size() && !kStringStop[static_cast<unsigned char>(s_[i_])]) {
      non_ascii |= static_cast<unsigned char>(s_[i_]) >= 0x80;
      ++i_;
    }
    if (i_ >= s_.size()) return fail(error(kEofString));
    const char c = s_[i_];
    if (c == '"') {
      if (out) out->append(s_.data() + run, i_ - run);
      ++i_;
      if (non_ascii && !valid_utf8(s_.substr(begin, i_ - 1 - begin))) return fail(error(kInvalidCodePoint));
      return true;
    }
    if (c == '\\') {
      if (out) out->append(s_.data() + run, i_ - run);
      ++i_;
      if (!scan_escape(out)) return false;
      run = i_;
      continue;
    }
    if (out) ++i_;
    return fail(error(kControlCharacter));
  }
}

// ---------------------------------------------------------------- containers

bool Parser::scan_enter() {
  parse_whitespace();
  if (--remaining_depth_ == 0) return fail(peek_error(kRecursionLimit));
  ++i_;
  return true;
}

int Parser::scan_next_element(bool& first) {
  const int c = parse_whitespace();
  if (c < 0) return fail(peek_error(kEofList)) - 1;
  if (c == ']') return 0;
  if (first) {
    first = false;
    return 1;
  }
  if (c != ',') return fail(peek_error(kExpectedListCommaOrEnd)) - 1;
  ++i_;
  const int after = parse_whitespace();
  if (after == ']') return fail(peek_error(kTrailingComma)) - 1;
  if (after < 0) return fail(peek_error(kEofValue)) - 1;
  return 1;
}

bool Parser::scan_end_seq() {
  const int c = parse_whitespace();
  if (c == ']') {
    ++i_;
    return true;
  }
  if (c == ',') {
    ++i_;
    return fail(peek_error(parse_whitespace() == ']' ? kTrailingComma : kTrailingCharacters));
  }
  return fail(peek_error(c < 0 ? kEofList : kTrailingCharacters));
}

int Parser::scan_next_key(bool& first, std::string& key, bool append) {
  int c = parse_whitespace();
  if (c == '}') return 0;
  if (c == ',' && !first) {
    ++i_;
    c = parse_whitespace();
  } else if (c >= 0) {
    if (!first) return fail(peek_error(kExpectedObjectCommaOrEnd)) - 1;
    first = false;
  } else {
    return fail(peek_error(kEofObject)) - 1;
  }
  if (c == '"') {
    ++i_;
    if (!append) key.clear();
    return scan_str(&key) ? 1 : -1;
  }
  if (c == '}') return fail(peek_error(kTrailingComma)) - 1;
  return fail(peek_error(c < 0 ? kEofValue : kKeyMustBeString)) - 1;
}

bool Parser::scan_colon() {
  const int c = parse_whitespace();
  if (c == ':') {
    ++i_;
    return true;
  }
  return fail(peek_error(c < 0 ? kEofObject : kExpectedColon));
}

bool Parser::scan_end_map() {
  const int c = parse_whitespace();
  if (c == '}') {
    ++i_;
    return true;
  }
  if (c == ',') return fail(peek_error(kTrailingComma));
  return fail(peek_error(c < 0 ? kEofObject : kTrailingCharacters));
}

// ---------------------------------------------------------------- values

// A value is read in two passes. The first checks the text and records it on a tape: one item per
// scalar, key and container, containers with their element counts. The second builds the value
// from the tape, allocating each container at its exact size before its children, so that the
// finished document lies in memory in the order in which it is read and written.

bool Parser::scan_tape_value() {
  const int c = parse_whitespace();
  switch (c) {
    case -1: return fail(peek_error(kEofValue));
    case 'n':
      ++i_;
      tape_.push_back(TapeItem{0, 0, TapeItem::Null, 0});
      return scan_ident("ull");
    case 't':
      ++i_;
      tape_.push_back(TapeItem{1, 0, TapeItem::Bool, 0});
      return scan_ident("rue");
    case 'f':
      ++i_;
      tape_.push_back(TapeItem{0, 0, TapeItem::Bool, 0});
      return scan_ident("alse");
    case '-':
    case '0': case '1': case '2': case '3': case '4':
    case '5': case '6': case '7': case '8': case '9': {
      const std::size_t start = i_;
      const bool positive = c != '-';
      if (!positive) ++i_;
      Number n;
      if (!scan_number(positive, start, true, n)) return false;
      std::uint64_t bits;
      switch (n.kind()) {
        case Number::Kind::U64: bits = n.as_u64(); break;
        case Number::Kind::I64: bits = static_cast<std::uint64_t>(n.as_i64()); break;
        default: {
          const double f = n.as_f64();
          std::memcpy(&bits, &f, sizeof bits);
          break;
        }
      }
      tape_.push_back(TapeItem{bits, 0, TapeItem::Num, static_cast<std::uint8_t>(n.kind())});
      return true;
    }
    case '"': {
      ++i_;
      const std::size_t offset = strings_.size();
      if (!scan_str(&strings_)) return false;
      tape_.push_back(TapeItem{offset, strings_.size() - offset, TapeItem::Str, 0});
      return true;
    }
    case '[': {
      if (!scan_enter()) return false;
      const std::size_t at = tape_.size();
      tape_.push_back(TapeItem{0, 0, TapeItem::Arr, 0});
      std::uint64_t count = 0;
      bool first = true;
      for (;;) {
        const int more = scan_next_element(first);
        if (more < 0) return false;
        if (more == 0) break;
        if (!scan_tape_value()) return false;
        ++count;
      }
      leave();
      if (!scan_end_seq()) return false;
      tape_[at].payload = count;
      return true;
    }
    case '{': {
      if (!scan_enter()) return false;
      const std::size_t at = tape_.size();
      tape_.push_back(TapeItem{0, 0, TapeItem::Obj, 0});
      std::uint64_t count = 0;
      bool first = true;
      for (;;) {
        const std::size_t offset = strings_.size();
        const int more = scan_next_key(first, strings_, true);
        if (more < 0) return false;
        if (more == 0) break;
        tape_.push_back(TapeItem{offset, strings_.size() - offset, TapeItem::Str, 0});
        if (!scan_colon() || !scan_tape_value()) return false;
        ++count;
      }
      leave();
      if (!scan_end_map()) return false;
      tape_[at].payload = count;
      return true;
    }
    default: return fail(peek_error(kExpectedValue));
  }
}

void Parser::build_from_tape(Value& out, std::size_t& pos) {
  const TapeItem& t = tape_[pos++];
  switch (t.kind) {
    case TapeItem::Null: break;
    case TapeItem::Bool: out.set_bool(t.payload != 0); break;
    case TapeItem::Num:
      switch (static_cast<Number::Kind>(t.sub)) {
        case Number::Kind::U64: out.set_number(Number::from_u64(t.payload)); break;
        case Number::Kind::I64: out.set_number(Number::from_i64(static_cast<std::int64_t>(t.payload))); break;
        case Number::Kind::F64: {
          double f;
          std::memcpy(&f, &t.payload, sizeof f);
          out.set_number(Number::from_f64(f));
          break;
        }
      }
      break;
    case TapeItem::Str: out.make_string().assign(strings_.data() + t.payload, t.length); break;
    case TapeItem::Arr: {
      Array& arr = out.make_array();
      arr.resize(t.payload);
      for (Value& e : arr) build_from_tape(e, pos);
      break;
    }
    case TapeItem::Obj: {
      Object& obj = out.make_object();
      const std::size_t count = t.payload;
      obj.reserve(count);
      // Large objects get an index so that repeated keys are found without a linear scan.
      constexpr std::size_t kIndexFrom = 16;
      std::unordered_map<std::string_view, std::size_t> index;
      if (count > kIndexFrom) index.reserve(count);
      for (std::size_t k = 0; k < count; ++k) {
        const TapeItem& key_item = tape_[pos++];
        const std::string_view key(strings_.data() + key_item.payload, key_item.length);
        std::size_t found = static_cast<std::size_t>(-1);
        if (count > kIndexFrom) {
          if (auto it = index.find(key); it != index.end()) found = it->second;
        } else {
          for (std::size_t m = 0; m < obj.size(); ++m) {
            if (obj[m].key == key) {
              found = m;
              break;
            }
          }
        }
        if (found != static_cast<std::size_t>(-1)) {
          // A repeated key keeps its first place and takes the last value.
          Value v;
          build_from_tape(v, pos);
          obj[found].value = std::move(v);
          continue;
        }
        if (count > kIndexFrom) index.emplace(key, obj.size());
        obj.members().push_back(Member{std::string(key), Value()});
        build_from_tape(obj.members().back().value, pos);
      }
      break;
    }
  }
}

bool Parser::scan_value(Value& out) {
  tape_.clear();
  strings_.clear();
  if (!scan_tape_value()) return false;
  std::size_t pos = 0;
  build_from_tape(out, pos);
  return true;
}

// Skips one value without building it; containers are walked with an explicit stack.
bool Parser::scan_ignore() {
  std::string open;  // the brackets of the enclosing containers, innermost last
  for (;;) {
    int c = parse_whitespace();
    bool opened = false;
    switch (c) {
      case -1: return fail(peek_error(kEofValue));
      case 'n': ++i_; if (!scan_ident("ull")) return false; break;
      case 't': ++i_; if (!scan_ident("rue")) return false; break;
      case 'f': ++i_; if (!scan_ident("alse")) return false; break;
      case '-': {
        const std::size_t start = i_++;
        Number n;
        if (!scan_number(false, start, false, n)) return false;
        break;
      }
      case '0': case '1': case '2': case '3': case '4':
      case '5': case '6': case '7': case '8': case '9': {
        Number n;
        if (!scan_number(true, i_, false, n)) return false;
        break;
      }
      case '"': ++i_; if (!scan_str(nullptr)) return false; break;
      case '[':
      case '{':
        if (!scan_enter()) return false;
        open.push_back(static_cast<char>(c));
        opened = true;
        break;
      default: return fail(peek_error(kExpectedValue));
    }
    if (open.empty()) return true;
    // After a value (or an opening bracket): a comma, a closing bracket, or the first element.
    bool accept_comma = !opened;
    for (;;) {
      const char frame = open.back();
      c = parse_whitespace();
      if (c == ',' && accept_comma) {
        ++i_;
        break;
      }
      if ((c == ']' && frame == '[') || (c == '}' && frame == '{')) {
        ++i_;
        leave();
        open.pop_back();
        if (open.empty()) return true;
        accept_comma = true;
        continue;
      }
      if (c < 0) return fail(peek_error(frame == '[' ? kEofList : kEofObject));
      if (accept_comma) return fail(peek_error(frame == '[' ? kExpectedListCommaOrEnd : kExpectedObjectCommaOrEnd));
      break;
    }
    if (open.back() == '{') {
      c = parse_whitespace();
      if (c != '"') return fail(peek_error(c < 0 ? kEofObject : kKeyMustBeString));
      ++i_;
      if (!scan_str(nullptr)) return false;
      c = parse_whitespace();
      if (c != ':') return fail(peek_error(c < 0 ? kEofObject : kExpectedColon));
      ++i_;
    }
  }
}

// ---------------------------------------------------------------- public steps

Result<Value> Parser::parse_value() {
  Value v;
  if (!scan_value(v)) return take_error();
  return v;
}

Result<void> Parser::ignore_value() {
  if (!scan_ignore()) return take_error();
  return {};
}

Result<void> Parser::end() {
  if (parse_whitespace() >= 0) return Err{peek_error(kTrailingCharacters)};
  return {};
}

Result<void> Parser::enter() {
  if (!scan_enter()) return take_error();
  return {};
}

Result<bool> Parser::has_next_element(bool& first) {
  const int r = scan_next_element(first);
  if (r < 0) return take_error();
  return r == 1;
}

Result<void> Parser::end_seq() {
  if (!scan_end_seq()) return take_error();
  return {};
}

Result<std::optional<std::string>> Parser::next_key(bool& first) {
  std::string key;
  const int r = scan_next_key(first, key);
  if (r < 0) return take_error();
  if (r == 0) return std::optional<std::string>();
  return std::optional<std::string>(std::move(key));
}

Result<void> Parser::parse_object_colon() {
  if (!scan_colon()) return take_error();
  return {};
}

Result<void> Parser::end_map() {
  if (!scan_end_map()) return take_error();
  return {};
}

Error Parser::peek_invalid_type(std::string_view expected) {
  Error err;
  switch (peek()) {
    case 'n':
      ++i_;
      if (!scan_ident("ull")) return std::move(err_);
      err = invalid_type(kFoundNull, expected);
      break;
    case 't':
      ++i_;
      if (!scan_ident("rue")) return std::move(err_);
      err = invalid_type("boolean `true`", expected);
      break;
    case 'f':
      ++i_;
      if (!scan_ident("alse")) return std::move(err_);
      err = invalid_type("boolean `false`", expected);
      break;
    case '-':
    case '0': case '1': case '2': case '3': case '4':
    case '5': case '6': case '7': case '8': case '9': {
      const std::size_t start = i_;
      const bool positive = s_[i_] != '-';
      if (!positive) ++i_;
      Number n;
      if (!scan_number(positive, start, true, n)) return std::move(err_);
      err = invalid_type(describe(Value(n)), expected);
      break;
    }
    case '"': {
      ++i_;
      std::string s;
      if (!scan_str(&s)) return std::move(err_);
      err = invalid_type(describe_str(s), expected);
      break;
    }
    // A container is not read: the error names its opening bracket.
    case '[': return peek_error(invalid_type(kFoundSequence, expected).message);
    case '{': return peek_error(invalid_type(kFoundMap, expected).message);
    default: return peek_error(kExpectedValue);
  }
  return fix_position(std::move(err));
}

Result<std::string> Parser::parse_string(std::string_view expected) {
  const int c = parse_whitespace();
  if (c < 0) return Err{peek_error(kEofValue)};
  if (c != '"') return Err{peek_invalid_type(expected)};
  ++i_;
  std::string s;
  if (!scan_str(&s)) return take_error();
  return s;
}

Result<bool> Parser::parse_bool(std::string_view expected) {
  const int c = parse_whitespace();
  if (c < 0) return Err{peek_error(kEofValue)};
  if (c == 't' || c == 'f') {
    ++i_;
    if (!scan_ident(c == 't' ? "rue" : "alse")) return take_error();
    return c == 't';
  }
  return Err{peek_invalid_type(expected)};
}

Result<void> Parser::parse_unit(std::string_view expected) {
  const int c = parse_whitespace();
  if (c < 0) return Err{peek_error(kEofValue)};
  if (c == 'n') {
    ++i_;
    if (!scan_ident("ull")) return take_error();
    return {};
  }
  return Err{peek_invalid_type(expected)};
}

Result<bool> Parser::parse_null_if_present() {
  if (parse_whitespace() != 'n') return false;
  ++i_;
  if (!scan_ident("ull")) return take_error();
  return true;
}

Result<Value> parse(std::string_view text) {
  Parser p(text);
  Value v = VORAM_TRY(p.parse_value());
  VORAM_TRY(p.end());
  return v;
}

}  // namespace voram_client::json
