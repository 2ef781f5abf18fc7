// The debug text of plan values, single-line or multi-line.
//
//   struct:  Name { a: 1, b: 2 }       Name {\n    a: 1,\n    b: 2,\n}
//   tuple:   Name(1, 2)                Name(\n    1,\n    2,\n)
//   list:    [1, 2]  (empty: [])       [\n    1,\n    2,\n]
//   unit:    Name
// A struct or tuple without fields is its name alone. Nested values use the same form; in the
// multi-line form every line of a nested value is indented by four more spaces.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "voram_client/text.hpp"

namespace voram_client::debug {

class Writer {
 public:
  explicit Writer(std::string& out, bool multiline = false) : out_(out), multiline_(multiline) {}

  bool multiline() const noexcept { return multiline_; }
  std::string& out() noexcept { return out_; }

  // Composite values. Each field / element is introduced by `field`, `element` or `entry`,
  // followed by writing exactly one value.
  void begin_struct(std::string_view name) { open(name, Kind::Struct); }
  void field(std::string_view name);
  void end_struct() { close(); }
  void begin_tuple(std::string_view name) { open(name, Kind::Tuple); }
  void element() { item(); }
  void end_tuple() { close(); }
  void begin_list() { open({}, Kind::List); }
  void entry() { item(); }
  void end_list() { close(); }

  // Leaves.
  void raw(std::string_view s) { out_.append(s); }  // a variant name, a date text
  void str(std::string_view s) { text::append_debug_str(out_, s); }
  void boolean(bool b) { out_.append(b ? "true" : "false"); }
  void f64(double v) { text::append_debug_float(out_, v); }
  template <class Int>
  void integer(Int v) { text::append_int(out_, v); }
  void none() { out_.append("None"); }
  // "Some(" ... ")": call before writing the value, then `end_some`.
  void begin_some() { begin_tuple("Some"); element(); }
  void end_some() { end_tuple(); }

 private:
  enum class Kind : std::uint8_t { Struct, Tuple, List };
  struct Frame {
    Kind kind;
    bool has_items;
  };
  void open(std::string_view name, Kind kind) {
    out_.append(name);
    if (kind == Kind::List) out_.push_back('[');
    stack_.push_back(Frame{kind, false});
  }
  void item();
  void close();
  void indent() { out_.append(4 * stack_.size(), ' '); }

  std::string& out_;
  bool multiline_;
  std::vector<Frame> stack_;
};

}  // namespace voram_client::debug
