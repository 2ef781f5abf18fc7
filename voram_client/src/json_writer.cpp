#include "voram_client/json/writer.hpp"

#include <array>
#include <charconv>
#include <new>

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
  // Worst case every byte becomes \u00XX.
  reserve(6 * s.size() + 2);
  char* p = buf_ + len_;
  *p++ = '"';
  std::size_t run = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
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
  // A line feed followed by enough spaces for the usual depths, copied in one piece.
  static constexpr char kLine[] =
      "\n                                                                "
      "                                                                ";
  constexpr std::size_t kMaxSpaces = sizeof(kLine) - 2;
  const std::size_t spaces = 2 * level;
  reserve(spaces + 1);
  if (spaces <= kMaxSpaces) {
    std::memcpy(buf_ + len_, kLine, spaces + 1);
  } else {
    buf_[len_] = '\n';
    std::memset(buf_ + len_ + 1, ' ', spaces);
  }
  len_ += spaces + 1;
}

void Writer::put_uint(std::uint64_t v) {
  reserve(24);
  len_ = static_cast<std::size_t>(std::to_chars(buf_ + len_, buf_ + cap_, v).ptr - buf_);
}

void Writer::put_sint(std::int64_t v) {
  reserve(24);
  len_ = static_cast<std::size_t>(std::to_chars(buf_ + len_, buf_ + cap_, v).ptr - buf_);
}

void Writer::put_float(double v) {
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

void Writer::put_value_compact(const Value& v) {
  if (v.is_container() && stack::nearly_exhausted()) {
    stack::maybe_grow([&] { put_value_compact(v); });
    return;
  }
  switch (v.type()) {
    case Value::Type::Null: put("null", 4); break;
    case Value::Type::Bool:
      if (v.as_bool()) put("true", 4); else put("false", 5);
      break;
    case Value::Type::Number: put_number(v.as_number()); break;
    case Value::Type::String: put_string(v.as_string()); break;
    case Value::Type::Array: {
      put('[');
      bool first = true;
      for (const Value& e : v.as_array()) {
        if (!first) put(',');
        first = false;
        put_value_compact(e);
      }
      put(']');
      break;
    }
    case Value::Type::Object: {
      put('{');
      bool first = true;
      for (const Member& m : v.as_object()) {
        if (!first) put(',');
        first = false;
        put_string(m.key);
        put(':');
        put_value_compact(m.value);
      }
      put('}');
      break;
    }
  }
}

void Writer::put_value_indented(const Value& v, std::size_t level) {
  if (v.is_container() && stack::nearly_exhausted()) {
    stack::maybe_grow([&] { put_value_indented(v, level); });
    return;
  }
  switch (v.type()) {
    case Value::Type::Array: {
      const Array& a = v.as_array();
      put('[');
      for (std::size_t k = 0; k < a.size(); ++k) {
        if (k) put(',');
        put_newline_indent(level + 1);
        put_value_indented(a[k], level + 1);
      }
      if (!a.empty()) put_newline_indent(level);
      put(']');
      break;
    }
    case Value::Type::Object: {
      const Object& o = v.as_object();
      put('{');
      for (std::size_t k = 0; k < o.size(); ++k) {
        if (k) put(',');
        put_newline_indent(level + 1);
        put_string(o[k].key);
        put(": ", 2);
        put_value_indented(o[k].value, level + 1);
      }
      if (!o.empty()) put_newline_indent(level);
      put('}');
      break;
    }
    default: put_value_compact(v); break;
  }
}

void Writer::value(const Value& v) {
  value_prefix();
  if (style_ == Style::Compact) {
    put_value_compact(v);
  } else {
    put_value_indented(v, stack_.size());
  }
}

std::string to_string(const Value& v, Style style) {
  Writer w(style);
  w.value(v);
  return std::move(w).take();
}

}  // namespace voram_client::json
