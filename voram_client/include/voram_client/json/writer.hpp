// The two layouts in which plan values are written: compact (no whitespace at all, for requests)
// and indented (one element or member per line, two spaces per level, for people).
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "voram_client/json/value.hpp"

namespace voram_client::json {

enum class Style : std::uint8_t { Compact, Indented };

// Builds one JSON text. Every value (scalar or container) is written through one call; inside an
// object each value is preceded by `key`. The writer places the separators, line feeds and
// indentation; a container that receives nothing is written as its two brackets. `take` hands the
// finished text over.
class Writer {
 public:
  explicit Writer(Style style = Style::Compact) : style_(style) {}
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;
  ~Writer() { std::free(buf_); }

  Style style() const noexcept { return style_; }
  // The text written so far.
  std::string_view view() const noexcept { return std::string_view(buf_ ? buf_ : "", len_); }
  std::string take() && { return std::string(view()); }

  void begin_array() { open('['); }
  void end_array() { close(']'); }
  void begin_object() { open('{'); }
  void end_object() { close('}'); }
  // Starts a member of the innermost object; its value is the next value written.
  void key(std::string_view k) {
    element_prefix();
    put_string(k);
    if (style_ == Style::Compact) {
      put(':');
    } else {
      put(": ", 2);
    }
    after_key_ = true;
  }

  void null() { value_prefix(); put("null", 4); }
  void boolean(bool b) {
    value_prefix();
    if (b) put("true", 4); else put("false", 5);
  }
  void uint(std::uint64_t v) { value_prefix(); put_uint(v); }
  void sint(std::int64_t v) { value_prefix(); put_sint(v); }
  // Non-finite floats are written as null.
  void float64(double v) { value_prefix(); put_float(v); }
  void string(std::string_view s) { value_prefix(); put_string(s); }
  void number(const Number& n) { value_prefix(); put_number(n); }
  // A JSON value exactly as held: members in stored order, numbers in their stored kind.
  void value(const Value& v);

 private:
  void reserve(std::size_t n) {
    if (cap_ - len_ < n) grow(n);
  }
  void grow(std::size_t n);
  void put(char c) {
    reserve(1);
    buf_[len_++] = c;
  }
  void put(const char* s, std::size_t n) {
    reserve(n);
    std::memcpy(buf_ + len_, s, n);
    len_ += n;
  }
  void put_string(std::string_view s);
  void put_uint(std::uint64_t v);
  void put_sint(std::int64_t v);
  void put_float(double v);
  void put_number(const Number& n);
  // A line feed and the indentation of `level`.
  void put_newline_indent(std::size_t level);
  // A whole value below the current position, without the container bookkeeping.
  void put_scalar(const detail::Cell& c);
  void put_value_compact(const detail::Cell& c);
  void put_items_compact(const detail::Cell& c);
  void put_value_indented(const detail::Cell& c, std::size_t level);
  void put_items_indented(const detail::Cell& c, std::size_t level);
  void element_prefix() {
    if (stack_.empty()) return;
    std::uint8_t& has = stack_.back();
    if (style_ == Style::Compact) {
      if (has) put(',');
    } else {
      if (has) put(',');
      put_newline_indent(stack_.size());
    }
    has = 1;
  }
  void value_prefix() {
    if (after_key_) {
      after_key_ = false;
    } else {
      element_prefix();
    }
  }
  void open(char c) {
    value_prefix();
    put(c);
    stack_.push_back(0);
  }
  void close(char c) {
    const bool had = stack_.back();
    stack_.pop_back();
    if (had && style_ == Style::Indented) put_newline_indent(stack_.size());
    put(c);
  }

  // A plain heap buffer: growing a large one moves pages instead of copying bytes.
  char* buf_ = nullptr;
  std::size_t len_ = 0;
  std::size_t cap_ = 0;
  Style style_;
  bool after_key_ = false;
  std::vector<std::uint8_t> stack_;  // per open container: has it received an element yet
};

// The whole value as text.
std::string to_string(const Value& v, Style style = Style::Compact);

}  // namespace voram_client::json
