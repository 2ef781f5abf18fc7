/*
 * Checks the JSON writer's output against fixed strings. It covers a value written call by call
 * through Writer in both layouts, empty containers, the exact text of doubles, 64-bit integers and
 * escaped strings, and values parsed and then written back with to_string. Each float text is
 * parsed again to confirm it reads back as the same double, sign of zero included. A final test
 * builds a value nested far deeper than any text here, then copies, compares and writes it.
 */
#include "voram_client/json/writer.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "voram_client/json/parser.hpp"

namespace voram_client::json {
namespace {

// {"Equals":[{"Value":{"Int":1}},{"Value":{"Int":2}},false]} written by hand through the writer.
std::string equals_example(Style style) {
  // The calls follow the shape of the document: a key before each member's value, and every begin
  // matched by an end of the same kind.
  Writer w(style);
  w.begin_object();
  w.key("Equals");
  w.begin_array();
  for (int v : {1, 2}) {
    w.begin_object();
    w.key("Value");
    w.begin_object();
    w.key("Int");
    w.sint(v);
    w.end_object();
    w.end_object();
  }
  w.boolean(false);
  w.end_array();
  w.end_object();
  // take is called on an rvalue, so the writer is consumed to hand over its text; view, used in
  // the other tests, reads the text in place.
  return std::move(w).take();
}

TEST(JsonWriter, CompactAndIndentedLayouts) {
  EXPECT_EQ(equals_example(Style::Compact), R"({"Equals":[{"Value":{"Int":1}},{"Value":{"Int":2}},false]})");
  // The indented layout uses two spaces per nesting level and a space after each key's colon, and
  // puts each comma at the end of the line before the next element.
  EXPECT_EQ(equals_example(Style::Indented),
            "{\n"
            "  \"Equals\": [\n"
            "    {\n"
            "      \"Value\": {\n"
            "        \"Int\": 1\n"
            "      }\n"
            "    },\n"
            "    {\n"
            "      \"Value\": {\n"
            "        \"Int\": 2\n"
            "      }\n"
            "    },\n"
            "    false\n"
            "  ]\n"
            "}");
}

TEST(JsonWriter, EmptyContainersStayOnTheirKeyLine) {
  auto v = parse(R"({"a":[],"b":{},"c":[[]]})");
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(to_string(*v, Style::Compact), R"({"a":[],"b":{},"c":[[]]})");
  // Empty containers are written as [] or {} with no line break inside, while the non-empty outer
  // array of c still opens its own indented lines.
  EXPECT_EQ(to_string(*v, Style::Indented), "{\n  \"a\": [],\n  \"b\": {},\n  \"c\": [\n    []\n  ]\n}");
  EXPECT_EQ(to_string(Value(Array{}), Style::Indented), "[]");
}

struct FloatCase {
  double value;
  const char* text;
};

TEST(JsonWriter, FloatTexts) {
  // Doubles use the fewest digits that read back exactly and keep .0 on whole numbers;
  // 1234567890123456.7 stays fixed because it is below 1e16, while 123456789012345680.0 becomes
  // 1.2345678901234568e17. Small values stay fixed down to 0.00001, and 0.000001 becomes 1e-6.
  // Exponents carry no plus sign and no leading zeros.
  const FloatCase cases[] = {
      {1.0, "1.0"},
      {100.0, "100.0"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e16"},
      {12.34, "12.34"},
      {0.1, "0.1"},
      {0.00001, "0.00001"},
      {0.000001, "1e-6"},
      {1.5e300, "1.5e300"},
      {0.1 + 0.2, "0.30000000000000004"},
      {-3.75, "-3.75"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e308"},
      {123456789012345680.0, "1.2345678901234568e17"},
      {1234567890123456.7, "1234567890123456.8"},
      {-1e-7, "-1e-7"},
      {0.0001234, "0.0001234"},
  };
  for (const auto& c : cases) {
    Writer w;
    w.float64(c.value);
    const std::string out = std::move(w).take();
    EXPECT_EQ(out, c.text) << c.text;
    // Every float text reads back as the same value.
    auto back = parse(out);
    ASSERT_TRUE(back.ok()) << out;
    // The sign bit is compared first because -0.0 == 0.0 holds, so the equality check alone would
    // not catch a lost minus sign.
    EXPECT_EQ(std::signbit(back->as_number().as_f64()), std::signbit(c.value));
    EXPECT_EQ(back->as_number().as_f64(), c.value) << out;
  }
  // NaN and both infinities have no JSON number form, so they are written as null.
  for (double v : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                    -std::numeric_limits<double>::infinity()}) {
    Writer w;
    w.float64(v);
    EXPECT_EQ(w.view(), "null");
  }
}

TEST(JsonWriter, IntegerTexts) {
  Writer w;
  w.begin_array();
  // Both 64-bit extremes are written in full decimal, with no exponent and no float form.
  w.uint(18446744073709551615ULL);
  w.sint(std::numeric_limits<std::int64_t>::min());
  w.sint(0);
  w.sint(-7);
  w.end_array();
  EXPECT_EQ(w.view(), "[18446744073709551615,-9223372036854775808,0,-7]");
}

TEST(JsonWriter, StringEscapes) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain", "\"plain\""},
      {"q\"b\\", "\"q\\\"b\\\\\""},
      {"\b\t\n\f\r", "\"\\b\\t\\n\\f\\r\""},
      {std::string("\0\x01\x1f", 3), "\"\\u0000\\u0001\\u001f\""},
      {"a/b\x7f", "\"a/b\x7f\""},
      {"caf\xC3\xA9 \xF0\x9F\x98\x80", "\"caf\xC3\xA9 \xF0\x9F\x98\x80\""},
  };
  for (const auto& [in, want] : cases) {
    Writer w;
    w.string(in);
    EXPECT_EQ(w.view(), want);
    // Keys are escaped the same way.
    Writer k;
    k.begin_object();
    k.key(in);
    k.null();
    k.end_object();
    EXPECT_EQ(k.view(), "{" + want + ":null}");
  }
}

TEST(JsonWriter, ValueKeepsMemberOrderAndNumberKinds) {
  const std::string text = R"({"z":1,"a":-1,"m":1.0,"n":[true,null,"x"]})";
  auto v = parse(text);
  ASSERT_TRUE(v.ok());
  // Writing back with the default style reproduces the compact text exactly: members stay in text
  // order rather than sorted, and 1, -1 and 1.0 keep their integer or float kind.
  EXPECT_EQ(to_string(*v), text);
}

}  // namespace
}  // namespace voram_client::json

namespace voram_client::json {
namespace {

TEST(JsonValue, DeepValuesBuiltInMemoryCopyWriteCompareAndRelease) {
  constexpr int kDepth = 200'000;
  Value v = Value::from_u64(1);
  // Each pass wraps the value in a one-member object whose key alternates b, a, b and so on. When
  // i is a multiple of 3, that object is also wrapped in a one-element array. The last pass, i =
  // 199999, leaves remainder 1 modulo 3, so the outermost value is an object and the text ends
  // with }.
  for (int i = 0; i < kDepth; ++i) {
    Object o;
    o.push_back(i % 2 ? "a" : "b", std::move(v));
    if (i % 3) {
      v = Value(std::move(o));
    } else {
      Array a;
      a.push_back(Value(std::move(o)));  // not an initializer list: that would copy the subtree
      v = Value(std::move(a));
    }
  }
  // The copy, the comparison and both writes each walk more than 200000 levels of nesting.
  Value copy = v;
  EXPECT_TRUE(copy == v);
  const std::string text = to_string(copy);
  EXPECT_EQ(text.size(), to_string(v).size());
  EXPECT_EQ(text.back(), '}');
}

}  // namespace
}  // namespace voram_client::json
