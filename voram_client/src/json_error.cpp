/*
 * Produces the message text of json errors. Each factory joins a fixed phrase with a found
 * description and an expected description, for example "invalid type: integer `5`, expected a
 * string". describe renders a Value as that found part: scalars are shown with their value, while
 * arrays and objects are named without their content. name_list formats the accepted names used in
 * unknown-field and unknown-variant messages. to_string adds "at line L column C" only when the
 * error carries a position.
 */
#include "voram_client/json/error.hpp"

#include "voram_client/text.hpp"

namespace voram_client::json {

std::string Error::to_string() const {
  // Without a position the message is returned unchanged.
  if (!has_position()) return message;
  std::string out = message;
  out.append(" at line ");
  text::append_int(out, line);
  out.append(" column ");
  text::append_int(out, column);
  return out;
}

namespace {

// Sums the part sizes first so the result is reserved once and the appends never reallocate.
std::string concat(std::initializer_list<std::string_view> parts) {
  std::size_t n = 0;
  for (auto p : parts) n += p.size();
  std::string out;
  out.reserve(n);
  for (auto p : parts) out.append(p);
  return out;
}

}  // namespace

Error invalid_type(std::string_view found, std::string_view expected) {
  return Error(concat({"invalid type: ", found, ", expected ", expected}));
}

Error invalid_value(std::string_view found, std::string_view expected) {
  return Error(concat({"invalid value: ", found, ", expected ", expected}));
}

Error invalid_length(std::size_t length, std::string_view expected) {
  std::string out = "invalid length ";
  text::append_int(out, length);
  out.append(", expected ");
  out.append(expected);
  return Error(std::move(out));
}

Error missing_field(std::string_view field) { return Error(concat({"missing field `", field, "`"})); }

Error duplicate_field(std::string_view field) { return Error(concat({"duplicate field `", field, "`"})); }

// Zero names give empty text, one gives "`a`", two give "`a` or `b`", and three or more give "one
// of `a`, `b`, `c`".
std::string name_list(std::span<const std::string_view> names) {
  std::string out;
  if (names.size() == 2) {
    return concat({"`", names[0], "` or `", names[1], "`"});
  }
  if (names.size() > 2) out.append("one of ");
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i) out.append(", ");
    out.push_back('`');
    out.append(names[i]);
    out.push_back('`');
  }
  return out;
}

Error unknown_variant(std::string_view name, std::span<const std::string_view> variants) {
  // An empty list gets its own wording instead of "expected" followed by empty text.
  if (variants.empty()) {
    return Error(concat({"unknown variant `", name, "`, there are no variants"}));
  }
  return Error(concat({"unknown variant `", name, "`, expected ", name_list(variants)}));
}

Error unknown_field(std::string_view name, std::span<const std::string_view> fields) {
  if (fields.empty()) {
    return Error(concat({"unknown field `", name, "`, there are no fields"}));
  }
  return Error(concat({"unknown field `", name, "`, expected ", name_list(fields)}));
}

namespace {
template <class Int>
std::string describe_integer(Int v) {
  std::string out = "integer `";
  text::append_int(out, v);
  out.push_back('`');
  return out;
}
}  // namespace

std::string describe_u64(std::uint64_t v) { return describe_integer(v); }
std::string describe_i64(std::int64_t v) { return describe_integer(v); }

std::string describe_f64(double v) {
  std::string out = "floating point `";
  text::append_json_float(out, v);
  out.push_back('`');
  return out;
}

std::string describe_str(std::string_view s) {
  std::string out = "string ";
  text::append_debug_str(out, s);
  return out;
}

// Arrays and objects are described only by the shared found constants, without their items,
// whereas numbers keep their exact kind, so -3 reads "integer `-3`".
std::string describe(const Value& v) {
  switch (v.type()) {
    case Value::Type::Null: return std::string(kFoundNull);
    case Value::Type::Bool: return v.as_bool() ? "boolean `true`" : "boolean `false`";
    case Value::Type::Number: {
      const Number& n = v.as_number();
      switch (n.kind()) {
        case Number::Kind::U64: return describe_u64(n.as_u64());
        case Number::Kind::I64: return describe_i64(n.as_i64());
        case Number::Kind::F64: return describe_f64(n.as_f64());
      }
      break;
    }
    case Value::Type::String: return describe_str(v.as_string());
    case Value::Type::Array: return std::string(kFoundSequence);
    case Value::Type::Object: return std::string(kFoundMap);
  }
  // Empty text results when no case returned, as the number branch breaks out of its switch.
  return {};
}

}  // namespace voram_client::json
