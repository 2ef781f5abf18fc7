// JSON form of literal values, data types and the aggregations of grouping nodes.
#include <cstdint>
#include <optional>
#include <string_view>
#include <type_traits>

#include "variant_json.hpp"
#include "voram_client/datetime.hpp"
#include "voram_client/expressions.hpp"
#include "voram_client/json/de.hpp"
#include "voram_client/value_node_ref.hpp"

namespace voram_client {
namespace {

namespace de = json::de;
using variant_json::read_newtype_as;

// ---------------------------------------------------------------- literals

void write_content(json::Writer& w, const literal::Null& x) { write_json(w, x.type); }
void write_content(json::Writer& w, const literal::Bool& x) { w.boolean(x.value); }
void write_content(json::Writer& w, const literal::Int& x) { w.sint(x.value); }
// NaN and the infinities are written as null, which does not read back as a float.
void write_content(json::Writer& w, const literal::Dec& x) { w.float64(x.value); }
void write_content(json::Writer& w, const literal::String& x) { w.string(x.value); }
// The text from format_date is what the Date reader passes to parse_date, so a change to either
// format must keep the other able to read it.
void write_content(json::Writer& w, const literal::Date& x) { w.string(format_date(x.value)); }
void write_content(json::Writer& w, const literal::DateTime& x) { w.string(format_datetime(x.value)); }
// A node literal is written as its column reference, the form read_value_node_ref reads back
// below.
void write_content(json::Writer& w, const literal::Node& x) { write_json(w, x.column); }

// A null literal carries only its data type, which is written and read through the DataType enum
// table at the end of this file.
json::Result<literal::Null> read_content(std::type_identity<literal::Null>, json::Value* data) {
  return read_newtype_as<literal::Null>(data, read_data_type);
}
json::Result<literal::Bool> read_content(std::type_identity<literal::Bool>, json::Value* data) {
  return read_newtype_as<literal::Bool>(data, de::read_bool);
}
json::Result<literal::Int> read_content(std::type_identity<literal::Int>, json::Value* data) {
  // Read as a signed 64-bit integer, which matches the signed write above.
  return read_newtype_as<literal::Int>(data, de::read_int<std::int64_t>);
}
json::Result<literal::Dec> read_content(std::type_identity<literal::Dec>, json::Value* data) {
  return read_newtype_as<literal::Dec>(data, de::read_f64);
}
json::Result<literal::String> read_content(std::type_identity<literal::String>, json::Value* data) {
  return read_newtype_as<literal::String>(data, de::read_string);
}

// A date text: anything but a string is refused with `expected`; a text that the date reading
// refuses gives that reading's message.
template <class T, class Parse>
json::Result<T> read_date_text(json::Value* data, std::string_view expected, Parse&& parse) {
  // newtype_variant unwraps the variant's content, and any error it gives is returned unchanged.
  json::Value* v = VORAM_TRY(de::newtype_variant(data));
  // `expected` only names the wanted kind in the message, for example "a date string".
  if (!v->is_string()) return Err{json::invalid_type(json::describe(*v), expected)};
  auto parsed = parse(std::string_view(v->as_string()));
  // The parse error is wrapped into json::Error so callers see one error type for every literal.
  if (!parsed.ok()) return Err{json::Error(std::move(parsed).error())};
  return T{std::move(parsed).value()};
}
json::Result<literal::Date> read_content(std::type_identity<literal::Date>, json::Value* data) {
  return read_date_text<literal::Date>(data, "a date string", parse_date);
}
json::Result<literal::DateTime> read_content(std::type_identity<literal::DateTime>, json::Value* data) {
  return read_date_text<literal::DateTime>(data, "a datetime string", parse_datetime);
}
json::Result<literal::Node> read_content(std::type_identity<literal::Node>, json::Value* data) {
  return read_newtype_as<literal::Node>(data, read_value_node_ref);
}

// ---------------------------------------------------------------- aggregations

template <int Tag>
void write_content(json::Writer& w, const aggregation::Column<Tag>& x) {
  write_json(w, x.column);
}
template <int Tag>
void write_content(json::Writer& w, const aggregation::Weighted<Tag>& x) {
  w.begin_object();
  w.key("value");
  write_json(w, x.value);
  w.key("weight");
  write_json(w, x.weight);
  w.end_object();
}

template <int Tag>
json::Result<aggregation::Column<Tag>> read_content(std::type_identity<aggregation::Column<Tag>>, json::Value* data) {
  return read_newtype_as<aggregation::Column<Tag>>(data, read_value_node_ref);
}
// The order of these fields fixes the index passed to the callback below: 0 is value and 1 is
// weight.
constexpr de::Field kWeightedFields[] = {{"value"}, {"weight"}};
template <int Tag>
json::Result<aggregation::Weighted<Tag>> read_content(std::type_identity<aggregation::Weighted<Tag>>, json::Value* data) {
  json::Object* o = VORAM_TRY(de::struct_variant(data));
  aggregation::Weighted<Tag> out;
  VORAM_TRY(de::read_record_object(*o, de::RecordShape{"", kWeightedFields, false}, [&](std::size_t f, json::Value& v) -> json::Result<void> {
    (f == 0 ? out.value : out.weight) = VORAM_TRY(read_value_node_ref(v));
    return {};
  }));
  return out;
}

// write_any(w) makes a visitor that sends each variant alternative to the write_content overload
// for its type; it keeps w by reference, so it must not outlive the writer.
constexpr auto write_any = [](json::Writer& w) { return [&w](const auto& x) { write_content(w, x); }; };
// variant_json::read passes a std::type_identity tag for the chosen alternative, and that tag
// picks the matching read_content overload.
constexpr auto read_any = [](auto tag, json::Value* data) { return read_content(tag, data); };

}  // namespace

// The same name table is used by read_predicate_value, so the tag written for each alternative is
// the one the reader expects.
void write_json(json::Writer& w, const PredicateValue& v) { variant_json::write(w, v, kPredicateValueNames, write_any(w)); }
void write_json(json::Writer& w, const Aggregation& a) { variant_json::write(w, a, kAggregationNames, write_any(w)); }
// Written as the enum's name from kDataTypeNames, the form read_data_type reads back.
void write_json(json::Writer& w, DataType v) { variant_json::write_enum(w, v, kDataTypeNames); }

json::Result<PredicateValue> read_predicate_value(json::Value& v) {
  return variant_json::read<PredicateValue>(v, kPredicateValueNames, read_any);
}
json::Result<Aggregation> read_aggregation(json::Value& v) {
  return variant_json::read<Aggregation>(v, kAggregationNames, read_any);
}
// Also used by the Null literal reader above.
json::Result<DataType> read_data_type(json::Value& v) { return variant_json::read_enum<DataType>(v, kDataTypeNames); }

}  // namespace voram_client
