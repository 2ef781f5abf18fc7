// Readers of plan values from an in-memory JSON value.
//
// Every reader takes the JSON value it is given (it may move text out of it) and returns the plan
// value or the first error; errors carry no position (the text reader adds one). The shapes:
//
//   record           object with members in any order (unknown members skipped), or, where
//                    allowed, an array of the members in declaration order
//   tagged union     "Name" (no data) or {"Name": data}; see `read_variant` and the
//                    `*_variant` checks for the data of each kind of variant
//   list             array only
//   pair             array of exactly two elements
//   optional         null is absent
//   text, boolean    string only, boolean only
//   fixed integer    an integer within the width's range
//   float            any number
//
// Where one input breaks several rules, the first rule met in reading order decides the error:
// the envelope before the variant name, the name before the data, the shape of the data before
// its elements, elements and members in the order in which they stand, missing members last.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "voram_client/json/error.hpp"
#include "voram_client/json/value.hpp"

namespace voram_client::json::de {

// ---------------------------------------------------------------- scalars

Result<std::string> read_string(Value& v);  // expected "a string"
Result<bool> read_bool(Value& v);           // expected "a boolean"
Result<double> read_f64(Value& v);          // expected "f64"; integers become the nearest float
Result<void> read_unit(Value& v);           // only null; expected "unit"

template <class Int>
constexpr std::string_view int_type_name() {
  if constexpr (std::is_same_v<Int, std::uint8_t>) return "u8";
  else if constexpr (std::is_same_v<Int, std::uint16_t>) return "u16";
  else if constexpr (std::is_same_v<Int, std::uint32_t>) return "u32";
  else if constexpr (std::is_same_v<Int, std::uint64_t>) return "u64";
  else if constexpr (std::is_same_v<Int, std::int8_t>) return "i8";
  else if constexpr (std::is_same_v<Int, std::int16_t>) return "i16";
  else if constexpr (std::is_same_v<Int, std::int32_t>) return "i32";
  else if constexpr (std::is_same_v<Int, std::int64_t>) return "i64";
}

// An integer of a fixed width: out of range is an invalid value, a float or anything else an
// invalid type; the expected text names the width ("u8", "i32", "u32", "i64", "u64").
template <std::integral Int>
Result<Int> read_int(Value& v) {
  constexpr std::string_view name = int_type_name<Int>();
  if (!v.is_number()) return Err{invalid_type(describe(v), name)};
  const Number& n = v.as_number();
  switch (n.kind()) {
    case Number::Kind::U64:
      if (n.as_u64() <= static_cast<std::uint64_t>(std::numeric_limits<Int>::max())) return static_cast<Int>(n.as_u64());
      return Err{invalid_value(describe_u64(n.as_u64()), name)};
    case Number::Kind::I64:
      if constexpr (std::is_signed_v<Int>) {
        if (n.as_i64() >= static_cast<std::int64_t>(std::numeric_limits<Int>::min())) return static_cast<Int>(n.as_i64());
      }
      return Err{invalid_value(describe_i64(n.as_i64()), name)};
    case Number::Kind::F64: break;
  }
  return Err{invalid_type(describe_f64(n.as_f64()), name)};
}

// ---------------------------------------------------------------- containers

template <class F>
using read_result_t = typename std::invoke_result_t<F, Value&>::value_type;

// Sequence access over an array's elements, for records, tuples and pairs read element by element.
class SeqAccess {
 public:
  explicit SeqAccess(Array& a) noexcept : a_(a) {}
  // The next element, or null when the array has no more.
  Value* next() noexcept { return i_ < a_.size() ? &a_[i_++] : nullptr; }
  std::size_t consumed() const noexcept { return i_; }
  // Elements left over: the invalid-length error with the array's length, "fewer elements in array".
  Result<void> finish() const;

 private:
  Array& a_;
  std::size_t i_ = 0;
};

// A list: an array, elements read in order by `elem`; anything else "a sequence".
template <class F>
Result<std::vector<read_result_t<F>>> read_seq(Value& v, F&& elem) {
  if (!v.is_array()) return Err{invalid_type(describe(v), "a sequence")};
  std::vector<read_result_t<F>> out;
  out.reserve(v.as_array().size());
  for (Value& e : v.as_array()) out.push_back(VORAM_TRY(elem(e)));
  return out;
}

// An optional value: null is absent, anything else is read by `inner`.
template <class F>
Result<std::optional<read_result_t<F>>> read_option(Value& v, F&& inner) {
  if (v.is_null()) return std::optional<read_result_t<F>>();
  return std::optional<read_result_t<F>>(VORAM_TRY(inner(v)));
}

// A pair: an array of exactly two elements, expected text "a tuple of size 2".
template <class FA, class FB>
Result<std::pair<read_result_t<FA>, read_result_t<FB>>> read_pair(Value& v, FA&& first, FB&& second) {
  constexpr std::string_view expected = "a tuple of size 2";
  if (!v.is_array()) return Err{invalid_type(describe(v), expected)};
  SeqAccess seq(v.as_array());
  Value* a = seq.next();
  if (!a) return Err{invalid_length(0, expected)};
  auto x = VORAM_TRY(first(*a));
  Value* b = seq.next();
  if (!b) return Err{invalid_length(1, expected)};
  auto y = VORAM_TRY(second(*b));
  VORAM_TRY(seq.finish());
  return std::pair<read_result_t<FA>, read_result_t<FB>>(std::move(x), std::move(y));
}

// ---------------------------------------------------------------- records

enum class FieldKind : std::uint8_t {
  Required,  // missing: the missing-field error
  Optional,  // missing (or null) in an object: absent; in the array form it must be given
  Default,   // missing in either form: the record's default value
};

struct Field {
  std::string_view name;
  FieldKind kind = FieldKind::Required;
};

struct RecordShape {
  std::string_view name;  // the record's name in "struct {}" and "struct {} with {} elements"
  std::span<const Field> fields;
  bool allow_array = true;   // also accept the positional array form
  bool deny_unknown = false; // refuse unknown members with the unknown-field error
};

std::size_t find_field(const RecordShape& shape, std::string_view key) noexcept;
Error unknown_record_field(const RecordShape& shape, std::string_view key);
// "struct {} with {} elements" (or "element"): the array form of `length` elements ended before a
// member without a default.
Error record_too_short(const RecordShape& shape, std::size_t length);
Error missing_record_field(const RecordShape& shape, std::uint64_t seen);
Error not_a_record(const RecordShape& shape, const Value& v);

// Reads a record from an object: each known member's value goes to `read_field(index, value)` in
// the order the members stand; afterwards the first missing required member is an error. The
// caller initialises optional and defaulted members beforehand.
template <class F>
Result<void> read_record_object(Object& o, const RecordShape& shape, F&& read_field) {
  std::uint64_t seen = 0;
  for (Member& m : o) {
    const std::size_t idx = find_field(shape, m.key);
    if (idx == static_cast<std::size_t>(-1)) {
      if (shape.deny_unknown) return Err{unknown_record_field(shape, m.key)};
      continue;
    }
    VORAM_TRY(read_field(idx, m.value));
    seen |= std::uint64_t{1} << idx;
  }
  for (std::size_t i = 0; i < shape.fields.size(); ++i) {
    if (shape.fields[i].kind == FieldKind::Required && !(seen & (std::uint64_t{1} << i))) {
      return Err{missing_record_field(shape, seen)};
    }
  }
  return {};
}

// Reads a record from an object or (when the shape allows it) from an array of its members in
// declaration order; anything else is the invalid-type error "struct {name}".
template <class F>
Result<void> read_record(Value& v, const RecordShape& shape, F&& read_field) {
  if (v.is_object()) return read_record_object(v.as_object(), shape, read_field);
  if (!v.is_array() || !shape.allow_array) return Err{not_a_record(shape, v)};
  Array& a = v.as_array();
  for (std::size_t i = 0; i < shape.fields.size(); ++i) {
    if (i < a.size()) {
      VORAM_TRY(read_field(i, a[i]));
    } else if (shape.fields[i].kind != FieldKind::Default) {
      // The length given, which exceeds `i` when defaulted members were left out before it.
      return Err{record_too_short(shape, a.size())};
    }
  }
  if (a.size() > shape.fields.size()) return Err{invalid_length(a.size(), "fewer elements in array")};
  return {};
}

// ---------------------------------------------------------------- tagged unions

// The envelope of a tagged union: its variant name and its data (null pointer when the union was
// given as a bare string).
struct VariantAccess {
  std::string_view name;
  Value* data;
};

// "Name" or {"Name": data}; an object of another size is "map with a single key", anything else
// "string or map".
Result<VariantAccess> read_variant(Value& v);
// The index of `name` among the variant names, or the unknown-variant error listing them all.
Result<std::size_t> variant_index(std::string_view name, std::span<const std::string_view> names);

// The data checks for each kind of variant.
Result<void> unit_variant(Value* data);              // none or null; else expected "unit"
Result<Value*> newtype_variant(Value* data);         // data required ("newtype variant")
Result<Object*> struct_variant(Value* data);         // an object ("struct variant")
// Several unnamed values: a non-empty array ("tuple variant", then "tuple variant U::V" for an
// empty array). Read its elements with `TupleAccess`.
Result<Array*> tuple_variant(Value* data, std::string_view union_name, std::string_view variant);

// Element access for a tuple variant of `size` values.
class TupleAccess {
 public:
  TupleAccess(Array& a, std::string_view union_name, std::string_view variant, std::size_t size)
      : seq_(a), union_name_(union_name), variant_(variant), size_(size) {}
  // The next element, or the invalid-length error "tuple variant U::V with N elements".
  Result<Value*> next();
  Result<void> finish() const { return seq_.finish(); }

 private:
  SeqAccess seq_;
  std::string_view union_name_;
  std::string_view variant_;
  std::size_t size_;
};

}  // namespace voram_client::json::de
