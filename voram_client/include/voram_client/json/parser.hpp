// Reading JSON text.
//
// `parse` turns a whole text into a Value. `Parser` also exposes the steps of a streaming reader
// (sequence and map access, typed scalars, skipping), for readers that take records apart straight
// from the text, such as the node-list reader. The steps follow one set of rules throughout:
//
// - Errors raised here carry a position, the character at which reading stopped: `error` names
//   the last byte read, `peek_error` the byte being looked at (the last byte of a text that ends
//   too early). An error from a value reader, which has no position, gets one through
//   `fix_position` at the place reading has reached when it comes back.
// - At most 127 arrays and objects may be open at once; opening the 128th fails with
//   "recursion limit exceeded". The count covers skipped values too.
// - An object that becomes a Value keeps the last value of a repeated key, at its first place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "voram_client/json/error.hpp"
#include "voram_client/json/value.hpp"

namespace voram_client::json {

// Reads one whole text: a value followed by nothing but whitespace.
Result<Value> parse(std::string_view text);

class Parser {
 public:
  explicit Parser(std::string_view text) noexcept : s_(text) {}

  // --- position and errors
  std::size_t index() const noexcept { return i_; }
  Error error(std::string_view msg) const;       // at the current index
  Error peek_error(std::string_view msg) const;  // including the byte at the current index
  Error fix_position(Error e) const;             // gives a position-less error the current one

  // --- bytes
  // Skips whitespace (space, tab, line feed, carriage return); returns the next byte or -1 at the end.
  int parse_whitespace() noexcept {
    while (i_ < s_.size()) {
      const char c = s_[i_];
      if (c != ' ' && c != '\n' && c != '\t' && c != '\r') return static_cast<unsigned char>(c);
      ++i_;
      if (c == '\n') i_ = skip_indentation(i_);
    }
    return -1;
  }
  int peek() const noexcept { return i_ < s_.size() ? static_cast<unsigned char>(s_[i_]) : -1; }
  void eat_char() noexcept { ++i_; }

  // --- whole values
  Result<Value> parse_value();
  // Reads a value and drops it (no float conversion, nothing built).
  Result<void> ignore_value();
  // After the top-level value: only whitespace may remain.
  Result<void> end();

  // --- typed scalars: anything else is refused with the invalid-type error for `expected`
  Result<std::string> parse_string(std::string_view expected);
  Result<bool> parse_bool(std::string_view expected);
  // Only null.
  Result<void> parse_unit(std::string_view expected);
  // An optional value: consumes a null and returns true; otherwise consumes nothing.
  Result<bool> parse_null_if_present();
  // The invalid-type error for the value that starts here, read far enough to describe it
  // (scalars are consumed, an array or object is not). Carries a position.
  Error peek_invalid_type(std::string_view expected);

  // --- containers
  // Opens the array or object whose bracket is the next byte (after whitespace), counting it
  // against the nesting limit. Pair with `leave` once the container has been read.
  Result<void> enter();
  void leave() noexcept { ++remaining_depth_; }
  // Sequence access: true when another element follows (consuming the comma before it).
  Result<bool> has_next_element(bool& first);
  // Closes a sequence: "]" expected (a further element is "trailing characters").
  Result<void> end_seq();
  // Map access: the next key, or nothing at "}".
  Result<std::optional<std::string>> next_key(bool& first);
  Result<void> parse_object_colon();
  // Closes a map: "}" expected.
  Result<void> end_map();

  // --- value events
  // For readers that build values of their own (such as Python objects) straight from the text
  // in one pass, without a Value in between. The steps check the text and fail exactly where and
  // how `parse_value` would at the same place: same order of checks, same messages, same
  // positions, the nesting limit included. A step that fails returns `Event::Failed` and keeps
  // its error for `take_failure`.
  enum class Event : std::uint8_t { Failed, Null, False, True, Number, String, Array, Object, End };
  struct Scalar {
    Number number;          // of Event::Number
    std::string_view text;  // of Event::String and of keys: the content with escapes decoded,
                            // valid UTF-8; a view into the text or into the parser, valid until
                            // the next step
  };
  // The next value: a scalar is read whole, an array or object only opened (its bracket counted
  // against the nesting limit); then read its content with `next_element` or `next_member`.
  Event next_value(Scalar& out);
  // Inside an opened array: the next element as by `next_value`, or `Event::End` once the closing
  // bracket has been read (the array is then left).
  Event next_element(bool& first, Scalar& out);
  // Inside an opened object: the next key and its colon (`Event::String`, the key in `out.text`),
  // or `Event::End` once the closing brace has been read (the object is then left).
  Event next_member(bool& first, Scalar& out);
  // The same for a key that is likely to be `expected` (the key at the same place in the last
  // object read, say): when the key's text is exactly `expected`, it is not scanned again and
  // `out.text` is `expected` itself (the same pointer). `expected` holds no quote, backslash or
  // control character and is valid UTF-8, as any key read as a view into the text is; a null
  // `expected` means no expectation.
  Event next_member(bool& first, Scalar& out, std::string_view expected);
  // The error of the step that failed.
  Error take_failure() noexcept { return std::move(err_); }

 private:
  // The scanners report failure by returning false (or -1) with the error kept in `err_`.
  bool fail(Error e) {
    err_ = std::move(e);
    return false;
  }
  Err<Error> take_error() { return Err{std::move(err_)}; }
  bool scan_ident(std::string_view rest);
  bool scan_number(int first, bool convert, Number& out);
  bool scan_float_tail(bool positive, std::size_t start, bool nonzero, bool convert, double& out);
  bool scan_exponent(bool nonzero, bool convert, bool& overflow_to_zero);
  bool scan_str(std::string* out);
  bool scan_escape(std::string* out);
  bool scan_hex(std::uint16_t& out);
  bool scan_enter();
  int scan_next_element(bool& first);
  bool scan_end_seq();
  // Up to and including the opening quote of the next key: 1; 0 at "}" (not consumed); -1.
  int scan_key_start(bool& first);
  int scan_next_key(bool& first, std::string& key, bool append = false);
  bool scan_colon();
  bool scan_end_map();
  bool scan_value(Value& out);
  bool scan_ignore();
  Error position_error(std::string_view msg, std::size_t at) const;
  // A string's content as a view (into the text when it holds no escape).
  bool scan_str_view(std::string_view& out);
  Event scan_event(int c, Scalar& out);
  // The index of the first byte from `k` on that is not a space.
  std::size_t skip_indentation(std::size_t k) const noexcept;

  // Building a value (see scan_value).
  struct Builder;
  struct Open;
  void count_items(std::size_t k);
  bool scan_cell_str(Builder& b, detail::Cell& out);
  bool scan_scalar(int c, Builder& b, detail::Cell& out);
  bool open_container(Builder& b, bool object, Open& o);
  bool build_containers(Builder& b, Open* open, std::size_t& depth, int c, detail::Cell& out);
  bool scan_member_key(Builder& b, Open& o);
  friend Result<Value> parse(std::string_view text);

  std::string_view s_;
  std::size_t i_ = 0;
  int remaining_depth_ = 128;
  Error err_;
  // The number of items of each container of the value being built, in the order they open,
  // and the next one to use.
  std::vector<std::uint32_t> counts_;
  std::size_t next_count_ = 0;
  // The content of the last string with escapes read, decoded.
  std::string decoded_;
  // How many bytes of text the last value built took: the first guess at the next one's size.
  std::size_t last_value_bytes_ = 0;
  // The size of the whole text when it is one value: the first guess at its size.
  std::size_t size_hint_ = 0;
};

}  // namespace voram_client::json
