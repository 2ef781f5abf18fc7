#include "voram_client/json/parser.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <climits>
#include <cstring>
#include <memory>
#include <unordered_map>

#include "json_arena.hpp"
#include "json_scan.hpp"
#include "voram_client/text.hpp"

namespace voram_client::json {
namespace {

using scan::find_string_stop;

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
// Arrays and objects open at once, at most.
constexpr std::size_t kMaxOpen = 128;

inline bool is_digit(int c) noexcept { return c >= '0' && c <= '9'; }

int hex_value(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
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

std::size_t Parser::skip_indentation(std::size_t k) const noexcept { return scan::skip_spaces(s_.data(), k, s_.size()); }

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

// At a number's first byte, `first` (a minus sign or a digit).
bool Parser::scan_number(int first, bool convert, Number& out) {
  const std::size_t start = i_;  // where the number's text begins
  const bool positive = first != '-';
  if (!positive) ++i_;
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
  std::uint64_t high = 0;
  for (;;) {
    i_ = find_string_stop(s_.data(), i_, s_.size(), high);
    if (i_ >= s_.size()) return fail(error(kEofString));
    const char c = s_[i_];
    if (c == '"') {
      if (out) out->append(s_.data() + run, i_ - run);
      ++i_;
      if (high != 0 && !text::is_valid_utf8(s_.substr(begin, i_ - 1 - begin))) return fail(error(kInvalidCodePoint));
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

// After the opening quote: the content as a view, into the text when it holds no escape, else
// into `decoded_`. Inlined into the value builder and the value events, which read most strings
// through its first branch.
[[gnu::always_inline]] inline bool Parser::scan_str_view(std::string_view& out) {
  const std::size_t begin = i_;
  std::uint64_t high = 0;  // non-zero when the content may not be ASCII
  const std::size_t stop = find_string_stop(s_.data(), begin, s_.size(), high);
  if (stop < s_.size() && s_[stop] == '"') {
    i_ = stop + 1;
    out = s_.substr(begin, stop - begin);
    if (high != 0 && !text::is_valid_utf8(out)) return fail(error(kInvalidCodePoint));
    return true;
  }
  // An escape, a control character or the end of the text: read it again, decoding.
  decoded_.clear();
  if (!scan_str(&decoded_)) return false;
  out = decoded_;
  return true;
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

int Parser::scan_key_start(bool& first) {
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
    return 1;
  }
  if (c == '}') return fail(peek_error(kTrailingComma)) - 1;
  return fail(peek_error(c < 0 ? kEofValue : kKeyMustBeString)) - 1;
}

int Parser::scan_next_key(bool& first, std::string& key, bool append) {
  const int more = scan_key_start(first);
  if (more <= 0) return more;
  if (!append) key.clear();
  return scan_str(&key) ? 1 : -1;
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

// A value is built in two passes. The first only counts: it finds the number of items of every
// array and object, in the order in which they open. The second reads the text with every check
// and places each item straight into its container's block, which the arena hands out when the
// container opens, at its exact size. So a whole document takes a few large allocations, and its
// containers lie in memory in the order in which they are read and written, which is what makes
// walking it fast. Scalars and texts of up to eight bytes are held in their cells; longer texts
// are copied into the arena. A value without a container or a long text needs no arena at all.

struct Parser::Builder {
  std::size_t first_chunk;
  std::unique_ptr<detail::Doc> doc;
  detail::Arena& arena() {
    if (!doc) doc = std::make_unique<detail::Doc>(first_chunk);
    return doc->arena;
  }
  // A document still here was not completed: blocks of containers left open hold cells never
  // written, so the arena goes without looking at its cells (nothing in them owns anything yet).
  ~Builder() {
    if (doc) doc->arena.forget_cells();
  }
};

namespace {

enum ByteClass : std::uint8_t { kPlainByte, kQuoteByte, kOpenByte, kCloseByte, kCommaByte };
constexpr std::array<std::uint8_t, 256> make_byte_classes() {
  std::array<std::uint8_t, 256> t{};
  t['"'] = kQuoteByte;
  t['['] = kOpenByte;
  t['{'] = kOpenByte;
  t[']'] = kCloseByte;
  t['}'] = kCloseByte;
  t[','] = kCommaByte;
  return t;
}
constexpr std::array<std::uint8_t, 256> kByteClass = make_byte_classes();

bool is_space(char c) noexcept { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; }

// The index of the next byte from `k` on that is not whitespace.
std::size_t skip_space(const char* p, std::size_t k, std::size_t n) noexcept {
  while (k < n && is_space(p[k])) {
    const bool line_feed = p[k] == '\n';
    ++k;
    if (line_feed) k = scan::skip_spaces(p, k, n);  // indentation
  }
  return k;
}

// The index of the next byte from `k` on that is not plain for the counting pass (`n` if none).
// Setting bit 5 turns '[' into '{' and ']' into '}' and no other byte into either, so four
// comparisons find all six bytes.
std::size_t skip_plain(const char* p, std::size_t k, std::size_t n) noexcept {
#if defined(__SSE2__)
  const __m128i fold = _mm_set1_epi8(0x20);
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i comma = _mm_set1_epi8(',');
  const __m128i open = _mm_set1_epi8('{');
  const __m128i close = _mm_set1_epi8('}');
  while (n - k >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + k));
    const __m128i folded = _mm_or_si128(v, fold);
    const __m128i found = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, comma)),
                                       _mm_or_si128(_mm_cmpeq_epi8(folded, open), _mm_cmpeq_epi8(folded, close)));
    const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(found));
    if (mask != 0) return k + static_cast<std::size_t>(std::countr_zero(mask));
    k += 16;
  }
#endif
  if constexpr (std::endian::native == std::endian::little) {
    using scan::kOnes;
    using scan::zero_bytes;
    while (n - k >= 8) {
      const std::uint64_t w = scan::load8(p + k);
      const std::uint64_t folded = w | (kOnes * 0x20);
      const std::uint64_t found = zero_bytes(folded ^ (kOnes * '{')) | zero_bytes(folded ^ (kOnes * '}')) |
                                  zero_bytes(w ^ (kOnes * '"')) | zero_bytes(w ^ (kOnes * ','));
      if (found != 0) return k + static_cast<std::size_t>(std::countr_zero(found)) / 8;
      k += 8;
    }
  }
  while (k < n && kByteClass[static_cast<unsigned char>(p[k])] == kPlainByte) ++k;
  return k;
}

// Texts held in their cells are padded with zeros, and only texts of up to eight bytes are.
bool same_text(const detail::Cell& a, const detail::Cell& b) noexcept {
  if (a.size != b.size) return false;
  if (a.flags & detail::kInline) return a.u == b.u;
  return detail::text_of(a) == detail::text_of(b);
}

// Keeps the first place of each key with the value of its last occurrence; returns the number of
// cells left.
std::size_t dedupe_members(detail::Cell* m, std::size_t cells) {
  const std::size_t n = cells / 2;
  bool repeated = false;
  if (n <= 16) {
    for (std::size_t j = 1; j < n && !repeated; ++j) {
      for (std::size_t i = 0; i < j; ++i) {
        if (same_text(m[2 * i], m[2 * j])) {
          repeated = true;
          break;
        }
      }
    }
  } else {
    std::vector<std::size_t> order(n);
    for (std::size_t k = 0; k < n; ++k) order[k] = k;
    std::sort(order.begin(), order.end(),
              [&](std::size_t a, std::size_t b) { return detail::text_of(m[2 * a]) < detail::text_of(m[2 * b]); });
    for (std::size_t k = 1; k < n && !repeated; ++k) repeated = same_text(m[2 * order[k]], m[2 * order[k - 1]]);
  }
  if (!repeated) return cells;
  std::unordered_map<std::string, std::size_t> first_place;
  std::size_t kept = 0;
  for (std::size_t j = 0; j < n; ++j) {
    auto [at, inserted] = first_place.try_emplace(std::string(detail::text_of(m[2 * j])), kept);
    if (inserted) {
      m[2 * kept] = m[2 * j];
      m[2 * kept + 1] = m[2 * j + 1];
      ++kept;
    } else {
      m[2 * at->second + 1] = m[2 * j + 1];
    }
  }
  return 2 * kept;
}

}  // namespace

// An array or object being read: its block in the arena, with room for `cap` cells, `used` of
// them filled (for an object, keys and values in turn).
struct Parser::Open {
  detail::Cell* cells;
  std::size_t cap;
  std::size_t used;
  bool object;

  // One more cell, in a larger block when the count fell short.
  void place(Builder& b, const detail::Cell& cell) {
    if (used == cap) grow(b);
    cells[used++] = cell;
  }
  void grow(Builder& b);
  // The container is complete: `out` becomes it.
  void close(detail::Cell& out);
};

// From the opening bracket at `k`: the number of items of each container of the value, in the
// order in which they open. Texts are skipped, nothing is checked: on a text that is not JSON the
// counts may be wrong, and the reading pass, which checks everything, makes room as it goes.
void Parser::count_items(std::size_t k) {
  counts_.clear();
  const char* p = s_.data();
  const std::size_t n = s_.size();
  std::size_t open[kMaxOpen];  // per open container: its count's index
  std::size_t from[kMaxOpen];  // and where it opened
  std::size_t depth = 0;
  // Every item takes a byte and every item but the last a comma: a count that the container's
  // text cannot hold comes from a text that is not JSON, and is dropped, so that such a text
  // never makes a large block.
  auto settle = [&](std::size_t d, std::size_t end) {
    if (counts_[open[d]] > (end - from[d]) / 2 + 1) counts_[open[d]] = 0;
  };
  std::uint64_t high = 0;
  while (k < n) {
    switch (kByteClass[static_cast<unsigned char>(p[k])]) {
      case kPlainByte: k = skip_plain(p, k + 1, n); break;
      case kQuoteByte:
        // To the closing quote, over escaped characters.
        for (++k;;) {
          k = scan::find_string_stop(p, k, n, high);
          if (k >= n || p[k] == '"') break;
          // A backslash that ends the text escapes nothing: never step past the end.
          k = std::min(k + (p[k] == '\\' ? 2 : 1), n);
        }
        ++k;
        break;
      case kOpenByte: {
        if (depth == kMaxOpen) {
          k = n;  // beyond the nesting limit: reading stops first
          break;
        }
        const char close = p[k] == '[' ? ']' : '}';
        from[depth] = k;
        open[depth++] = counts_.size();
        k = skip_space(p, k + 1, n);
        counts_.push_back(k < n && p[k] == close ? 0 : 1);
        break;
      }
      case kCommaByte:
        if (depth != 0 && counts_[open[depth - 1]] < UINT32_MAX) ++counts_[open[depth - 1]];
        ++k;
        break;
      default:  // a closing bracket
        if (depth == 0) return;
        settle(--depth, k);
        if (depth == 0) return;
        ++k;
        break;
    }
  }
  while (depth > 0) settle(--depth, n);
}

// After the opening quote: the text into `out`, held in the cell when short, else in the arena.
bool Parser::scan_cell_str(Builder& b, detail::Cell& out) {
  std::string_view text;
  if (!scan_str_view(text)) return false;
  detail::set_text(out, text, 0, [&](std::size_t n) { return b.arena().bytes(n); });
  return true;
}

// A value other than an array or object, starting with `c` (-1 at the end of the text).
bool Parser::scan_scalar(int c, Builder& b, detail::Cell& out) {
  out = detail::Cell{};
  switch (c) {
    case -1: return fail(peek_error(kEofValue));
    case 'n': ++i_; return scan_ident("ull");
    case 't':
      ++i_;
      out.type = detail::kBool;
      out.u = 1;
      return scan_ident("rue");
    case 'f':
      ++i_;
      out.type = detail::kBool;
      return scan_ident("alse");
    case '"': ++i_; return scan_cell_str(b, out);
    case '-':
    case '0': case '1': case '2': case '3': case '4':
    case '5': case '6': case '7': case '8': case '9': {
      Number n;
      if (!scan_number(c, true, n)) return false;
      out = cell_of(Value(n));
      return true;
    }
    default: return fail(peek_error(kExpectedValue));
  }
}

void Parser::Open::grow(Builder& b) {
  const std::size_t more = std::max<std::size_t>(8, 2 * cap);
  // A spare cell ahead of the items, as every block has room for a count beyond 32 bits.
  detail::Cell* block = b.arena().cells(more + 1);
  *block++ = detail::Cell{};
  if (used != 0) std::memcpy(static_cast<void*>(block), cells, used * sizeof(detail::Cell));
  for (std::size_t k = 0; k < cap; ++k) cells[k] = detail::Cell{};
  cells = block;
  cap = more;
}

void Parser::Open::close(detail::Cell& out) {
  if (object && used > 2) used = dedupe_members(cells, used);
  // Cells of the block left unused become null: the arena looks at every cell of its document.
  for (std::size_t k = used; k < cap; ++k) cells[k] = detail::Cell{};
  out = detail::Cell{};
  out.type = object ? detail::kObject : detail::kArray;
  if (used == 0) {
    out.flags = detail::kOwned;
    return;
  }
  const std::size_t count = object ? used / 2 : used;
  if (count >= detail::kBigSize) {
    // The count goes in the eight bytes before the items: the spare cell ahead of them.
    const std::uint64_t big = count;
    std::memcpy(reinterpret_cast<char*>(cells) - sizeof big, &big, sizeof big);
    out.size = detail::kBigSize;
  } else {
    out.size = static_cast<std::uint32_t>(count);
  }
  out.u = reinterpret_cast<std::uintptr_t>(cells);
}

// At an opening bracket: the container's block, sized by the count for it.
bool Parser::open_container(Builder& b, bool object, Open& o) {
  if (!scan_enter()) return false;
  const std::size_t count = next_count_ < counts_.size() ? counts_[next_count_] : 0;
  ++next_count_;
  o.object = object;
  o.used = 0;
  o.cap = count * (object ? 2 : 1);
  o.cells = nullptr;
  if (o.cap != 0) {
    // A spare cell ahead of the items holds a count beyond 32 bits.
    const bool big = count >= detail::kBigSize;
    o.cells = b.arena().cells(o.cap + (big ? 1 : 0));
    if (big) *o.cells++ = detail::Cell{};
  }
  return true;
}

bool Parser::scan_value(Value& out) {
  const std::size_t start = i_;
  constexpr std::size_t kFirstGuess = 64 * 1024;
  Builder b{size_hint_ != 0 ? size_hint_ : last_value_bytes_ != 0 ? 3 * last_value_bytes_ : kFirstGuess, nullptr};
  detail::Cell cell;
  int c = parse_whitespace();
  if (c == '[' || c == '{') {
    count_items(i_);
    next_count_ = 0;
    Open open[kMaxOpen];
    std::size_t depth = 0;
    if (!build_containers(b, open, depth, c, cell)) return false;
  } else if (!scan_scalar(c, b, cell)) {
    return false;
  }
  Value result;
  detail::Cell& top = cell_of(result);
  if (cell.type >= detail::kArray && detail::resident(cell)) {
    cell_of(b.doc->content) = cell;
    top.type = cell.type;
    top.flags = detail::kDoc;
    top.doc = b.doc.release();
  } else if (detail::resident(cell)) {
    result = Value(detail::text_of(cell));  // a long text alone: its own copy, no arena
  } else {
    top = cell;
  }
  out = std::move(result);
  last_value_bytes_ = i_ - start;
  return true;
}

// Reads the array or object that opens with `c`, and everything in it, into `out`.
bool Parser::build_containers(Builder& b, Open* open, std::size_t& depth, int c, detail::Cell& out) {
  detail::Cell cell;
  for (;;) {
    if (c == '[' || c == '{') {
      const bool object = c == '{';
      // The nesting limit stops reading first; this only guards the frames.
      if (depth == kMaxOpen) return fail(peek_error(kRecursionLimit));
      if (!open_container(b, object, open[depth])) return false;
      ++depth;
      c = parse_whitespace();
      if (c == (object ? '}' : ']')) {
        ++i_;
        leave();
        open[--depth].close(cell);
      } else if (c < 0) {
        return fail(peek_error(object ? kEofObject : kEofList));
      } else if (!object) {
        continue;  // the first element
      } else if (c != '"') {
        return fail(peek_error(kKeyMustBeString));
      } else {
        if (!scan_member_key(b, open[depth - 1])) return false;
        c = parse_whitespace();
        continue;  // the first member's value
      }
    } else if (!scan_scalar(c, b, cell)) {
      return false;
    }
    // A value is complete: it goes to its container, or, at the top, it is the result.
    for (;;) {
      if (depth == 0) {
        out = cell;
        return true;
      }
      Open& o = open[depth - 1];
      o.place(b, cell);
      c = parse_whitespace();
      if (c == ',') {
        ++i_;
        c = parse_whitespace();
        if (!o.object) {
          if (c == ']') return fail(peek_error(kTrailingComma));
          if (c < 0) return fail(peek_error(kEofValue));
          break;  // the next element
        }
        if (c == '"') {
          if (!scan_member_key(b, o)) return false;
          c = parse_whitespace();
          break;  // the next member's value
        }
        if (c == '}') return fail(peek_error(kTrailingComma));
        return fail(peek_error(c < 0 ? kEofValue : kKeyMustBeString));
      }
      if (c == (o.object ? '}' : ']')) {
        ++i_;
        leave();
        --depth;
        o.close(cell);
        continue;
      }
      if (c < 0) return fail(peek_error(o.object ? kEofObject : kEofList));
      return fail(peek_error(o.object ? kExpectedObjectCommaOrEnd : kExpectedListCommaOrEnd));
    }
  }
}

// At a key's opening quote: the key, then the colon.
bool Parser::scan_member_key(Builder& b, Open& o) {
  ++i_;
  detail::Cell key;
  if (!scan_cell_str(b, key)) return false;
  o.place(b, key);
  return scan_colon();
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
      case '-':
      case '0': case '1': case '2': case '3': case '4':
      case '5': case '6': case '7': case '8': case '9': {
        Number n;
        if (!scan_number(c, false, n)) return false;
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
  const int c = peek();
  switch (c) {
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
      Number n;
      if (!scan_number(c, true, n)) return std::move(err_);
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
  p.size_hint_ = text.size();
  Value v = VORAM_TRY(p.parse_value());
  VORAM_TRY(p.end());
  return v;
}

}  // namespace voram_client::json

// ---------------------------------------------------------------- value events
//
// One value at a time, for readers that build their own values: the same checks, messages and
// positions as `parse`.

namespace voram_client::json {

[[gnu::always_inline]] inline Parser::Event Parser::scan_event(int c, Scalar& out) {
  switch (c) {
    case -1: fail(peek_error(kEofValue)); return Event::Failed;
    case 'n': ++i_; return scan_ident("ull") ? Event::Null : Event::Failed;
    case 't': ++i_; return scan_ident("rue") ? Event::True : Event::Failed;
    case 'f': ++i_; return scan_ident("alse") ? Event::False : Event::Failed;
    case '-':
    case '0': case '1': case '2': case '3': case '4':
    case '5': case '6': case '7': case '8': case '9': {
      return scan_number(c, true, out.number) ? Event::Number : Event::Failed;
    }
    case '"': ++i_; return scan_str_view(out.text) ? Event::String : Event::Failed;
    case '[': return scan_enter() ? Event::Array : Event::Failed;
    case '{': return scan_enter() ? Event::Object : Event::Failed;
    default: fail(peek_error(kExpectedValue)); return Event::Failed;
  }
}

Parser::Event Parser::next_value(Scalar& out) { return scan_event(parse_whitespace(), out); }

Parser::Event Parser::next_element(bool& first, Scalar& out) {
  const int more = scan_next_element(first);
  if (more < 0) return Event::Failed;
  if (more > 0) return scan_event(peek(), out);  // whitespace is behind
  leave();
  return scan_end_seq() ? Event::End : Event::Failed;
}

Parser::Event Parser::next_member(bool& first, Scalar& out) { return next_member(first, out, std::string_view()); }

Parser::Event Parser::next_member(bool& first, Scalar& out, std::string_view expected) {
  const int more = scan_key_start(first);
  if (more < 0) return Event::Failed;
  if (more == 0) {
    leave();
    return scan_end_map() ? Event::End : Event::Failed;
  }
  // Content without a stop byte, followed by the quote, reads as itself: no need to scan it.
  const std::size_t n = expected.size();
  if (expected.data() != nullptr && s_.size() - i_ > n && s_[i_ + n] == '"' &&
      std::memcmp(s_.data() + i_, expected.data(), n) == 0) {
    out.text = expected;
    i_ += n + 1;
  } else if (!scan_str_view(out.text)) {
    return Event::Failed;
  }
  return scan_colon() ? Event::String : Event::Failed;
}

}  // namespace voram_client::json
