// The reading rules shared by every plan value, shown on two small types defined here:
// a record `Sample` and a tagged union `Shape`.
#include "voram_client/json/de.hpp"

#include <gtest/gtest.h>

#include <variant>

#include "voram_client/json/parser.hpp"

namespace voram_client::json::de {
namespace {

// Field order matches kSampleFields, so the index that read_record passes to the callback picks
// the member in read_sample's switch: 0 is a, 1 is b, and 2 is c.
struct Sample {
  std::int32_t a = 0;
  bool b = false;
  std::optional<std::string> c;
};

// Only "c" is Optional, so an object may leave it out ({"a":1,"b":true} reads) but not a or b. The
// array form still needs all three: [1,true] fails with length 2, expected 3 elements.
constexpr Field kSampleFields[] = {{"a"}, {"b"}, {"c", FieldKind::Optional}};
// The name given here is the one errors quote, as in "expected struct Sample with 3 elements".
constexpr RecordShape kSample{"Sample", kSampleFields};

// read_record takes either an object or an array and calls the callback once per member it reads.
// VORAM_TRY returns the first error at once, so a failing member stops the read before later ones.
Result<Sample> read_sample(Value& v) {
  Sample s;
  VORAM_TRY(read_record(v, kSample, [&](std::size_t field, Value& fv) -> Result<void> {
    switch (field) {
      case 0: s.a = VORAM_TRY(read_int<std::int32_t>(fv)); break;
      case 1: s.b = VORAM_TRY(read_bool(fv)); break;
      // Index 2 is c. read_option turns null into an empty optional, and any other value must be a
      // string ("c":5 fails with "expected a string").
      default: s.c = VORAM_TRY(read_option(fv, read_string)); break;
    }
    return {};
  }));
  return s;
}

// The Shape alternatives stand in the same order as kShapeNames: Unit, the int64 "New", Tup, Rec.
// So the index from variant_index can name the switch case.
struct Unit {};
struct Tup {
  std::uint8_t n;
  bool flag;
};
struct Rec {
  double x;
};
using Shape = std::variant<Unit, std::int64_t, Tup, Rec>;
// The order also sets how names are listed in the unknown variant message: "expected one of
// `Unit`, `New`, `Tup`, `Rec`".
constexpr std::string_view kShapeNames[] = {"Unit", "New", "Tup", "Rec"};
constexpr Field kRecFields[] = {{"x"}};
constexpr RecordShape kRec{"Rec", kRecFields, false};

// read_variant accepts a bare string (a variant without data) or an object with exactly one key.
// variant_index checks the name before any data is looked at. Each case then checks that the data
// has the form its variant needs.
Result<Shape> read_shape(Value& v) {
  VariantAccess va = VORAM_TRY(read_variant(v));
  switch (VORAM_TRY(variant_index(va.name, kShapeNames))) {
    case 0:
      // unit_variant accepts no data (the bare "Unit") or null; {"Unit":1} fails with "expected
      // unit".
      VORAM_TRY(unit_variant(va.data));
      return Shape(Unit{});
    case 1: {
      // newtype_variant refuses the bare name ("expected newtype variant") and otherwise returns
      // the data, which must then fit in int64: 9223372036854775808 is one past the maximum and is
      // refused.
      Value* data = VORAM_TRY(newtype_variant(va.data));
      return Shape(VORAM_TRY(read_int<std::int64_t>(*data)));
    }
    case 2: {
      Array* a = VORAM_TRY(tuple_variant(va.data, "Shape", "Tup"));
      // TupleAccess is told to expect 2 elements. next() yields them in order, and [1] reports
      // length 1 "with 2 elements". finish() refuses any extra element, so [1,true,3] reports
      // "expected fewer elements in array".
      TupleAccess t(*a, "Shape", "Tup", 2);
      Tup tup{};
      // read_int<uint8_t> range-checks the number: 255 reads, while 256 and -1 are refused as
      // invalid values.
      tup.n = VORAM_TRY(read_int<std::uint8_t>(*VORAM_TRY(t.next())));
      tup.flag = VORAM_TRY(read_bool(*VORAM_TRY(t.next())));
      VORAM_TRY(t.finish());
      return Shape(tup);
    }
    default: {
      // struct_variant takes only an object. Unlike read_record, an array such as {"Rec":[1.5]} is
      // refused.
      Object* o = VORAM_TRY(struct_variant(va.data));
      Rec r{};
      // There is only one field, so the callback ignores the index. read_f64 also accepts an
      // integer, so {"x":7} reads.
      VORAM_TRY(read_record_object(*o, kRec, [&](std::size_t, Value& fv) -> Result<void> {
        r.x = VORAM_TRY(read_f64(fv));
        return {};
      }));
      return Shape(r);
    }
  }
}

// Parse failures get a "parse error: " prefix, which keeps them apart from the reader's own
// messages. A success is shown as "<ok>".
template <class F>
std::string outcome(F&& reader, std::string_view text) {
  auto v = parse(text);
  if (!v.ok()) return "parse error: " + v.error().to_string();
  auto r = reader(*v);
  return r.ok() ? "<ok>" : r.error().to_string();
}

TEST(JsonReading, Records) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({"a":1,"b":true})", "<ok>"},
      {R"({"b":true,"a":-3,"c":"x"})", "<ok>"},
      {R"([1,true,null])", "<ok>"},
      {R"([1,true,null,4])", "invalid length 4, expected fewer elements in array"},
      {R"([1,true])", "invalid length 2, expected struct Sample with 3 elements"},
      {R"([])", "invalid length 0, expected struct Sample with 3 elements"},
      {R"(5)", "invalid type: integer `5`, expected struct Sample"},
      {R"("a")", "invalid type: string \"a\", expected struct Sample"},
      {R"({"b":true})", "missing field `a`"},
      {R"({})", "missing field `a`"},
      {R"({"a":1})", "missing field `b`"},
      // An unknown member is skipped unread, whatever it holds.
      {R"({"zz":{"nested":[1,2]},"a":1,"b":false})", "<ok>"},
      // Members are read in the order they stand; the first bad one is reported.
      {R"({"b":1,"a":"x"})", "invalid type: integer `1`, expected a boolean"},
      {R"({"a":"x","b":1})", "invalid type: string \"x\", expected i32"},
      {R"({"a":3000000000,"b":true})", "invalid value: integer `3000000000`, expected i32"},
      {R"({"a":-3000000000,"b":true})", "invalid value: integer `-3000000000`, expected i32"},
      {R"({"a":1.0,"b":true})", "invalid type: floating point `1.0`, expected i32"},
      {R"({"a":1e2,"b":true})", "invalid type: floating point `100.0`, expected i32"},
      {R"({"a":1,"b":true,"c":5})", "invalid type: integer `5`, expected a string"},
  };
  // Streaming the text names the failing case in the test output.
  for (const auto& [text, want] : cases) EXPECT_EQ(outcome(read_sample, text), want) << text;

  // In the array form a member with a default may be left out; a later member without one is
  // then missing, and the length reported is still the number of elements given.
  static constexpr Field kDefaultedFields[] = {{"a"}, {"b", FieldKind::Default}, {"c", FieldKind::Optional}};
  static constexpr RecordShape kDefaulted{"Defaulted", kDefaultedFields};
  // The callback reads nothing, so only read_record's rules on presence and length are under test.
  auto read_defaulted = [&](Value& dv) {
    return read_record(dv, kDefaulted, [](std::size_t, Value&) -> Result<void> { return {}; });
  };
  EXPECT_EQ(outcome(read_defaulted, "[1]"), "invalid length 1, expected struct Defaulted with 3 elements");
  EXPECT_EQ(outcome(read_defaulted, "[]"), "invalid length 0, expected struct Defaulted with 3 elements");
  // All three elements are given, so this reads even though b has a default and c is optional.
  EXPECT_EQ(outcome(read_defaulted, "[1,2,null]"), "<ok>");

  // The parser keeps the last of two equal keys, so read_sample sees "a" once, holding 7.
  auto v = parse(R"({"a":1,"a":7,"b":true,"c":null})");
  auto s = read_sample(*v);
  ASSERT_TRUE(s.ok());
  EXPECT_EQ(s->a, 7);  // a repeated key reaches the reader with its last value
  // An explicit null for an Optional field reads as an empty optional.
  EXPECT_FALSE(s->c.has_value());
}

TEST(JsonReading, TaggedUnions) {
  const std::pair<const char*, const char*> cases[] = {
      {R"("Unit")", "<ok>"},
      {R"({"Unit":null})", "<ok>"},
      {R"({"Unit":1})", "invalid type: integer `1`, expected unit"},
      {R"({"a":1,"b":2})", "invalid value: map, expected map with a single key"},
      {R"({})", "invalid value: map, expected map with a single key"},
      {R"(5)", "invalid type: integer `5`, expected string or map"},
      {R"(null)", "invalid type: null, expected string or map"},
      {R"([1])", "invalid type: sequence, expected string or map"},
      {R"("unit")", "unknown variant `unit`, expected one of `Unit`, `New`, `Tup`, `Rec`"},
      // The name is checked before the data.
      {R"({"Nope":{"bad":[]}})", "unknown variant `Nope`, expected one of `Unit`, `New`, `Tup`, `Rec`"},
      {R"("New")", "invalid type: unit variant, expected newtype variant"},
      {R"({"New":null})", "invalid type: null, expected i64"},
      {R"({"New":9223372036854775808})", "invalid value: integer `9223372036854775808`, expected i64"},
      {R"("Tup")", "invalid type: unit variant, expected tuple variant"},
      {R"({"Tup":null})", "invalid type: null, expected tuple variant"},
      {R"({"Tup":{}})", "invalid type: map, expected tuple variant"},
      {R"({"Tup":[]})", "invalid type: null, expected tuple variant Shape::Tup"},
      {R"({"Tup":[1]})", "invalid length 1, expected tuple variant Shape::Tup with 2 elements"},
      {R"({"Tup":[256,true]})", "invalid value: integer `256`, expected u8"},
      {R"({"Tup":[-1,true]})", "invalid value: integer `-1`, expected u8"},
      {R"({"Tup":[1,true,3]})", "invalid length 3, expected fewer elements in array"},
      {R"({"Tup":[255,false]})", "<ok>"},
      {R"("Rec")", "invalid type: unit variant, expected struct variant"},
      {R"({"Rec":[1.5]})", "invalid type: sequence, expected struct variant"},
      {R"({"Rec":{}})", "missing field `x`"},
      {R"({"Rec":{"x":null}})", "invalid type: null, expected f64"},
      {R"({"Rec":{"x":7}})", "<ok>"},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(outcome(read_shape, text), want) << text;

  auto v = parse(R"({"Rec":{"x":7}})");
  EXPECT_EQ(std::get<Rec>(*read_shape(*v)).x, 7.0);  // an integer becomes the nearest float
}

TEST(JsonReading, ListsPairsAndOptionals) {
  // read_seq applies the element reader to each element. 4294967296 is 2^32, one past the uint32
  // maximum, so the second element fails.
  auto read_ints = [](Value& v) { return read_seq(v, read_int<std::uint32_t>); };
  // read_pair needs exactly two elements: [] and ["a"] report their length, and a third element
  // reports "expected fewer elements".
  auto read_p = [](Value& v) { return read_pair(v, read_string, read_bool); };
  const std::tuple<std::function<std::string(std::string_view)>, const char*, const char*> cases[] = {
      {[&](auto t) { return outcome(read_ints, t); }, "[1,2]", "<ok>"},
      {[&](auto t) { return outcome(read_ints, t); }, "{}", "invalid type: map, expected a sequence"},
      {[&](auto t) { return outcome(read_ints, t); }, "[1,4294967296]", "invalid value: integer `4294967296`, expected u32"},
      {[&](auto t) { return outcome(read_p, t); }, R"(["a",true])", "<ok>"},
      {[&](auto t) { return outcome(read_p, t); }, R"("a")", "invalid type: string \"a\", expected a tuple of size 2"},
      {[&](auto t) { return outcome(read_p, t); }, R"([])", "invalid length 0, expected a tuple of size 2"},
      {[&](auto t) { return outcome(read_p, t); }, R"(["a"])", "invalid length 1, expected a tuple of size 2"},
      {[&](auto t) { return outcome(read_p, t); }, R"([1])", "invalid type: integer `1`, expected a string"},
      {[&](auto t) { return outcome(read_p, t); }, R"(["a",true,1])", "invalid length 3, expected fewer elements in array"},
  };
  for (const auto& [run, text, want] : cases) EXPECT_EQ(run(text), want) << text;

  // A default-constructed Value is null (FoundValueDescriptions describes it as "null"), so
  // read_option returns an empty optional without calling read_string.
  Value null_value;
  auto absent = read_option(null_value, read_string);
  ASSERT_TRUE(absent.ok());
  EXPECT_FALSE(absent->has_value());
}

TEST(JsonReading, FoundValueDescriptions) {
  const std::pair<Value, const char*> cases[] = {
      {Value(), "null"},
      {Value(false), "boolean `false`"},
      {Value::from_u64(5), "integer `5`"},
      {Value::from_i64(-5), "integer `-5`"},
      {Value::from_f64(1e16), "floating point `1e16`"},
      {Value(std::string("q\"b\\t\tn\nr\rz\0e\xCC\x81 \x7f\xC3\xA9", 19)),
       "string \"q\\\"b\\\\t\\tn\\nr\\rz\\0e\\u{301} \\u{7f}\xC3\xA9\""},
      {Value(Array{}), "sequence"},
      {Value(Object{}), "map"},
  };
  for (const auto& [v, want] : cases) EXPECT_EQ(describe(v), want);
}

// One name is quoted alone, two are joined by "or", and three or more follow "one of".
TEST(JsonReading, NameLists) {
  constexpr std::string_view one[] = {"A"};
  constexpr std::string_view two[] = {"HalfAwayFromZero", "HalfToEven"};
  constexpr std::string_view three[] = {"a", "b", "c"};
  EXPECT_EQ(unknown_variant("x", one).message, "unknown variant `x`, expected `A`");
  EXPECT_EQ(unknown_variant("x", two).message, "unknown variant `x`, expected `HalfAwayFromZero` or `HalfToEven`");
  EXPECT_EQ(unknown_field("x", three).message, "unknown field `x`, expected one of `a`, `b`, `c`");
  EXPECT_EQ(duplicate_field("name").message, "duplicate field `name`");
}

}  // namespace
}  // namespace voram_client::json::de
