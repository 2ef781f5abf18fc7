/*
 * Turns a Value tree into JSON text in a buffer that is grown with realloc, either compact or with
 * two-space indentation. Scalars go through put_scalar; arrays and objects recurse through
 * put_value_* and put_items_*, moving onto a fresh stack segment when the current one runs low.
 * Strings are first scanned with scan::find_string_stop, and the escape table is only consulted
 * from the first stop byte on. to_string builds a Writer, writes one value and takes the finished
 * text.
 */
#include "voram_client/json/writer.hpp"

#include <array>
#include <charconv>
#include <new>

#include "json_arena.hpp"
#include "json_scan.hpp"
#include "voram_client/text.hpp"

namespace voram_client::json {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// 0: written as is; otherwise the character after the backslash ('u' for \u00XX).
constexpr std::array<char, 256> make_escapes() {
  std::array<char, 256> t{};
  for (int c = 0; c < 0x20; ++c) t[c] = 'u';
  t['\b'] = 'b';
  t['\t'] = 't';
  t['\n'] = 'n';
  t['\f'] = 'f';
  t['\r'] = 'r';
  t['"'] = '"';
  t['\\'] = '\\';
  return t;
}
constexpr std::array<char, 256> kEscapes = make_escapes();

}  // namespace

// The new size is the larger of double the capacity and len_ + n, and never below 256. For
// example, cap_ 300, len_ 290 and n 20 give 600. When realloc fails, buf_ still holds the old
// block and bad_alloc is thrown.
void Writer::grow(std::size_t n) {
  std::size_t size = cap_ * 2;
  if (size < len_ + n) size = len_ + n;
  if (size < 256) size = 256;
  void* p = std::realloc(buf_, size);
  if (p == nullptr) throw std::bad_alloc();
  buf_ = static_cast<char*>(p);
  cap_ = size;
}

void Writer::put_string(std::string_view s) {
  std::uint64_t high = 0;
  const std::size_t first = scan::find_string_stop(s.data(), 0, s.size(), high);
  if (first == s.size()) {
    // Nothing to escape: the usual case.
    reserve(s.size() + 2);
    char* p = buf_ + len_;
    *p = '"';
    std::memcpy(p + 1, s.data(), s.size());
    p[s.size() + 1] = '"';
    len_ += s.size() + 2;
    return;
  }
  // Worst case every byte becomes \u00XX.
  reserve(6 * s.size() + 2);
  char* p = buf_ + len_;
  *p++ = '"';
  std::size_t run = 0;
  for (std::size_t i = first; i < s.size(); ++i) {
    const char esc = kEscapes[static_cast<unsigned char>(s[i])];
    if (esc == 0) continue;
    if (i > run) std::memcpy(p, s.data() + run, i - run);
    p += i - run;
    *p++ = '\\';
    *p++ = esc;
    if (esc == 'u') {
      const auto c = static_cast<unsigned char>(s[i]);
      *p++ = '0';
      *p++ = '0';
      *p++ = kHex[c >> 4];
      *p++ = kHex[c & 0xF];
    }
    run = i + 1;
  }
  if (s.size() > run) std::memcpy(p, s.data() + run, s.size() - run);
  p += s.size() - run;
  *p++ = '"';
  len_ = static_cast<std::size_t>(p - buf_);
}

void Writer::put_newline_indent(std::size_t level) {
  // A line feed followed by enough spaces for the usual depths: a fixed-size copy, of which the
  // part needed is kept.
  static constexpr char kLine[] =
      "\n                                                                "
      "                                                                ";
  constexpr std::size_t kCopy = 64;
  static_assert(sizeof kLine > kCopy);
  // One line feed plus two spaces per level, so level 3 gives 7 bytes. When n is at most 64, all
  // 64 bytes are copied but len_ advances only by n. The extra bytes lie past len_ and are
  // overwritten by later output.
  const std::size_t n = 2 * level + 1;
  if (n <= kCopy) {
    reserve(kCopy);
    std::memcpy(buf_ + len_, kLine, kCopy);
  } else {
    reserve(n);
    buf_[len_] = '\n';
    std::memset(buf_ + len_ + 1, ' ', n - 1);
  }
  len_ += n;
}

void Writer::put_uint(std::uint64_t v) {
  // 24 bytes hold the longest uint64_t (20 digits) and the longest int64_t with its sign.
  reserve(24);
  len_ = static_cast<std::size_t>(std::to_chars(buf_ + len_, buf_ + cap_, v).ptr - buf_);
}

void Writer::put_sint(std::int64_t v) {
  reserve(24);
  len_ = static_cast<std::size_t>(std::to_chars(buf_ + len_, buf_ + cap_, v).ptr - buf_);
}

void Writer::put_float(double v) {
  // JSON has no NaN or infinity, so these are written as null.
  if (!std::isfinite(v)) {
    put("null", 4);
    return;
  }
  reserve(text::kFloatChars);
  len_ += text::json_float_chars(v, buf_ + len_);
}

void Writer::put_number(const Number& n) {
  switch (n.kind()) {
    case Number::Kind::U64: put_uint(n.as_u64()); break;
    case Number::Kind::I64: put_sint(n.as_i64()); break;
    case Number::Kind::F64: put_float(n.as_f64()); break;
  }
}

using detail::resolved;
using detail::text_of;

void Writer::put_scalar(const detail::Cell& c) {
  switch (c.type) {
    case detail::kNull: put("null", 4); break;
    case detail::kBool:
      if (c.u != 0) put("true", 4); else put("false", 5);
      break;
    case detail::kNumber:
      switch (static_cast<Number::Kind>(c.kind)) {
        case Number::Kind::U64: put_uint(c.u); break;
        case Number::Kind::I64: put_sint(c.i); break;
        case Number::Kind::F64: put_float(c.f); break;
      }
      break;
    // Any type other than null, bool or number is written as the string given by text_of.
    default: put_string(text_of(c)); break;
  }
}

void Writer::put_value_compact(const detail::Cell& c0) {
  const detail::Cell& c = resolved(c0);
  // The cell is resolved first, so a cell holding a document is written as that document's
  // content.
  if (c.type < detail::kArray) {
    put_scalar(c);
    return;
  }
  // On deep nesting, the items are written on a fresh stack segment once the current segment runs
  // low.
  if (stack::nearly_exhausted()) {
    stack::maybe_grow([&] { put_items_compact(c); });
  } else {
    put_items_compact(c);
  }
}

void Writer::put_items_compact(const detail::Cell& c) {
  const std::size_t n = detail::data_size(c);
  if (c.type == detail::kArray) {
    put('[');
    for (std::size_t k = 0; k < n; ++k) {
      if (k) put(',');
      put_value_compact(cell_of(c.elems[k]));
    }
    put(']');
    return;
  }
  put('{');
  for (std::size_t k = 0; k < n; ++k) {
    if (k) put(',');
    put_string(c.members[k].key);
    put(':');
    put_value_compact(cell_of(c.members[k].value));
  }
  put('}');
}

void Writer::put_value_indented(const detail::Cell& c0, std::size_t level) {
  const detail::Cell& c = resolved(c0);
  if (c.type < detail::kArray) {
    put_scalar(c);
    return;
  }
  if (stack::nearly_exhausted()) {
    stack::maybe_grow([&] { put_items_indented(c, level); });
  } else {
    put_items_indented(c, level);
  }
}

void Writer::put_items_indented(const detail::Cell& c, std::size_t level) {
  const std::size_t n = detail::data_size(c);
  const bool object = c.type == detail::kObject;
  put(object ? '{' : '[');
  for (std::size_t k = 0; k < n; ++k) {
    if (k) put(',');
    put_newline_indent(level + 1);
    if (object) {
      put_string(c.members[k].key);
      put(": ", 2);
      put_value_indented(cell_of(c.members[k].value), level + 1);
    } else {
      put_value_indented(cell_of(c.elems[k]), level + 1);
    }
  }
  // An empty container stays on one line as [] or {}. Otherwise the closing bracket goes on its
  // own line at the parent's level: [1] at level 0 becomes "[\n  1\n]".
  if (n != 0) put_newline_indent(level);
  put(object ? '}' : ']');
}

void Writer::value(const Value& v) {
  value_prefix();
  if (style_ == Style::Compact) {
    put_value_compact(cell_of(v));
  } else {
    put_value_indented(cell_of(v), stack_.size());
  }
}

std::string to_string(const Value& v, Style style) {
  Writer w(style);
  w.value(v);
  // The rvalue take hands over the writer's text as the returned string.
  return std::move(w).take();
}

}  // namespace voram_client::json
