/*
 * Turns an already parsed Value into typed results for readers of records and tagged unions,
 * returning Err with a message from the error helpers when a value has the wrong shape. Scalar
 * readers check the type and then take the payload. Record helpers look fields up by name and word
 * errors for unknown, missing or misplaced fields, using one bit per field to mark those seen.
 * Variant reading first splits a string or single-key object into a name and an optional payload;
 * variant_index then picks the case, and unit_variant, newtype_variant, struct_variant or
 * tuple_variant check that payload's shape.
 */
#include "voram_client/json/de.hpp"

#include "voram_client/text.hpp"

namespace voram_client::json::de {

Result<std::string> read_string(Value& v) {
  if (!v.is_string()) return Err{invalid_type(describe(v), "a string")};
  // The string is moved out, so v is left holding a moved-from string and should be read only
  // once.
  return std::move(v.as_string());
}

Result<bool> read_bool(Value& v) {
  if (!v.is_bool()) return Err{invalid_type(describe(v), "a boolean")};
  return v.as_bool();
}

Result<double> read_f64(Value& v) {
  if (!v.is_number()) return Err{invalid_type(describe(v), "f64")};
  return v.as_number().to_f64();
}

Result<void> read_unit(Value& v) {
  if (!v.is_null()) return Err{invalid_type(describe(v), "unit")};
  return {};
}

Result<void> SeqAccess::finish() const {
  // The reported length is the whole array, not the count read: a 3-element array with 2 consumed
  // gives "invalid length 3, expected fewer elements in array".
  if (i_ < a_.size()) return Err{invalid_length(a_.size(), "fewer elements in array")};
  return {};
}

std::size_t find_field(const RecordShape& shape, std::string_view key) noexcept {
  for (std::size_t i = 0; i < shape.fields.size(); ++i) {
    if (shape.fields[i].name == key) return i;
  }
  // Linear scan, so the first field with a matching name wins; size_t(-1) signals no match.
  return static_cast<std::size_t>(-1);
}

Error unknown_record_field(const RecordShape& shape, std::string_view key) {
  std::vector<std::string_view> names;
  for (const Field& f : shape.fields) names.push_back(f.name);
  return unknown_field(key, names);
}

Error record_too_short(const RecordShape& shape, std::size_t length) {
  std::string expected = "struct ";
  expected.append(shape.name);
  expected.append(" with ");
  // For a shape named P with one field and length 0, this yields "invalid length 0, expected
  // struct P with 1 element".
  text::append_int(expected, shape.fields.size());
  expected.append(shape.fields.size() == 1 ? " element" : " elements");
  return invalid_length(length, expected);
}

Error missing_record_field(const RecordShape& shape, std::uint64_t seen) {
  for (std::size_t i = 0; i < shape.fields.size(); ++i) {
    // Bit i of seen stands for field i. With a and b both required and seen = 0b01, this reports
    // missing field `b`, the first unmarked required field in declaration order.
    if (shape.fields[i].kind == FieldKind::Required && !(seen & (std::uint64_t{1} << i))) {
      return missing_field(shape.fields[i].name);
    }
  }
  // Reached when every required field's bit is set.
  return Error("no member missing");
}

Error not_a_record(const RecordShape& shape, const Value& v) {
  std::string expected = "struct ";
  expected.append(shape.name);
  return invalid_type(describe(v), expected);
}

Result<VariantAccess> read_variant(Value& v) {
  // A bare string is a variant without a payload, signalled by a null data pointer.
  if (v.is_string()) return VariantAccess{v.as_string(), nullptr};
  if (v.is_object()) {
    Object& o = v.as_object();
    // Empty objects and objects with two or more keys are both rejected here.
    if (o.size() != 1) return Err{invalid_value(kFoundMap, "map with a single key")};
    // The name and payload point into v's object, so they stay valid only while v is alive and
    // unchanged.
    return VariantAccess{o[0].key, &o[0].value};
  }
  return Err{invalid_type(describe(v), "string or map")};
}

Result<std::size_t> variant_index(std::string_view name, std::span<const std::string_view> names) {
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == name) return i;
  }
  return Err{unknown_variant(name, names)};
}

Result<void> unit_variant(Value* data) {
  // Both the bare-string form (null data) and an explicit JSON null count as unit.
  if (data && !data->is_null()) return Err{invalid_type(describe(*data), "unit")};
  return {};
}

Result<Value*> newtype_variant(Value* data) {
  if (!data) return Err{invalid_type(kFoundUnitVariant, "newtype variant")};
  return data;
}

Result<Object*> struct_variant(Value* data) {
  if (!data) return Err{invalid_type(kFoundUnitVariant, "struct variant")};
  if (!data->is_object()) return Err{invalid_type(describe(*data), "struct variant")};
  return &data->as_object();
}

namespace {
std::string tuple_variant_text(std::string_view union_name, std::string_view variant) {
  std::string out = "tuple variant ";
  out.append(union_name);
  out.append("::");
  out.append(variant);
  return out;
}
}  // namespace

Result<Array*> tuple_variant(Value* data, std::string_view union_name, std::string_view variant) {
  if (!data) return Err{invalid_type(kFoundUnitVariant, "tuple variant")};
  if (!data->is_array()) return Err{invalid_type(describe(*data), "tuple variant")};
  // An empty array is reported as a found null, naming the variant as Union::Variant.
  if (data->as_array().empty()) return Err{invalid_type(kFoundNull, tuple_variant_text(union_name, variant))};
  return &data->as_array();
}

Result<Value*> TupleAccess::next() {
  // The consumed count is taken before next(), so the error reports how many elements existed:
  // size_ 3 with a 2-element array gives "invalid length 2, expected tuple variant U::V with 3
  // elements".
  const std::size_t index = seq_.consumed();
  if (Value* v = seq_.next()) return v;
  std::string expected = tuple_variant_text(union_name_, variant_);
  expected.append(" with ");
  text::append_int(expected, size_);
  expected.append(size_ == 1 ? " element" : " elements");
  return Err{invalid_length(index, expected)};
}

}  // namespace voram_client::json::de
