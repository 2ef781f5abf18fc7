/*
 * Checks parse on JSON text: which kind a number becomes, rounding of floats to the nearest
 * double, repeated keys, and escapes. Also checks the error message and its line and column for
 * each kind of faulty text. Also checks the nesting limit, Parser::ignore_value, which skips a
 * value and checks only its form, and the typed scalar readers, whose errors describe what they
 * found.
 */
#include "voram_client/json/parser.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "voram_client/json/writer.hpp"

namespace voram_client::json {
namespace {

// Success and failure both become one string, so each case compares in a single EXPECT_EQ.
std::string parse_error(std::string_view text) {
  auto r = parse(text);
  if (r.ok()) return "<ok>";
  return r.error().to_string();
}

// Integers that fit are U64 when non-negative and I64 when negative. A fraction, an exponent, -0,
// or a value past those ranges becomes F64. For example, 18446744073709551616 is 2^64, one past
// the u64 maximum, and -9223372036854775809 is one below the i64 minimum.
TEST(JsonParser, NumberKinds) {
  struct Case {
    const char* text;
    Number::Kind kind;
  };
  const Case cases[] = {
      {"100", Number::Kind::U64},
      {"0", Number::Kind::U64},
      {"-5", Number::Kind::I64},
      {"-0", Number::Kind::F64},
      {"1.0", Number::Kind::F64},
      {"1e2", Number::Kind::F64},
      {"18446744073709551615", Number::Kind::U64},
      {"18446744073709551616", Number::Kind::F64},
      {"-9223372036854775808", Number::Kind::I64},
      {"-9223372036854775809", Number::Kind::F64},
  };
  for (const auto& c : cases) {
    auto v = parse(c.text);
    ASSERT_TRUE(v.ok()) << c.text;
    EXPECT_EQ(v->as_number().kind(), c.kind) << c.text;
  }
  EXPECT_EQ(parse("18446744073709551615")->as_number().as_u64(), 18446744073709551615ULL);
  EXPECT_EQ(parse("-9223372036854775808")->as_number().as_i64(), std::numeric_limits<std::int64_t>::min());
  // -0 must be F64 because no integer kind keeps a negative zero. The sign bit shows it survived.
  EXPECT_TRUE(std::signbit(parse("-0")->as_number().as_f64()));
  EXPECT_EQ(parse("1e2")->as_number().as_f64(), 100.0);
  // 2^64 is a power of two, so the double holds it exactly.
  EXPECT_EQ(parse("18446744073709551616")->as_number().as_f64(), 18446744073709551616.0);
}

TEST(JsonParser, FloatsReadAsTheNearestDouble) {
  // Underflow reads as zero rather than failing, while overflow such as 1e400 is "number out of
  // range". A zero mantissa with a huge exponent is still 0. The 30 fraction digits of the last
  // case and e30 cancel to exactly 1.0.
  const std::pair<const char*, double> cases[] = {
      {"0.1", 0.1},
      {"0.30000000000000004", 0.1 + 0.2},
      {"5e-324", 5e-324},
      {"1.7976931348623157e308", 1.7976931348623157e308},
      {"2.2250738585072014E-308", 2.2250738585072014e-308},
      {"123456789012345678901234567890", 123456789012345678901234567890.0},
      {"1e-400", 0.0},
      {"0e999999999999", 0.0},
      {"1e-99999999999999", 0.0},
      {"0.000000000000000000000000000001e30", 1.0},
  };
  for (const auto& [text, want] : cases) {
    auto v = parse(text);
    ASSERT_TRUE(v.ok()) << text << ": " << v.error().to_string();
    EXPECT_EQ(v->as_number().as_f64(), want) << text;
  }
  // Negative underflow gives negative zero. EXPECT_EQ with 0.0 passes for either sign, so only
  // signbit tells the two apart.
  auto neg = parse("-1e-400");
  ASSERT_TRUE(neg.ok());
  EXPECT_TRUE(std::signbit(neg->as_number().as_f64()));
  EXPECT_EQ(neg->as_number().as_f64(), 0.0);
}

// The later value replaces the earlier one in the first key's place. "a" stays before "b" and
// holds 3.
TEST(JsonParser, RepeatedKeyKeepsLastValueAtFirstPlace) {
  auto v = parse(R"({"a":1,"b":2,"a":3})");
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(to_string(*v), R"({"a":3,"b":2})");

  // The same for a large object, where keys are found through an index.
  std::string text = "{";
  // Builds keys k0 to k39, then repeats k3 and k39. The size check below shows the repeats are not
  // appended.
  for (int i = 0; i < 40; ++i) text += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  text += "\"k3\":\"again\",\"k39\":null}";
  auto big = parse(text);
  ASSERT_TRUE(big.ok());
  ASSERT_EQ(big->as_object().size(), 40u);
  EXPECT_EQ(big->as_object()[3].value, Value("again"));
  EXPECT_TRUE(big->as_object()[39].value.is_null());
}

TEST(JsonParser, StringEscapesAndUnicode) {
  auto v = parse(R"("a\"b\\c\/d\b\f\n\r\t\u00e9\ud83d\ude00")");
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(v->as_string(), "a\"b\\c/d\b\f\n\r\t\xC3\xA9\xF0\x9F\x98\x80");
}

struct SyntaxCase {
  const char* text;
  const char* message;
};

TEST(JsonParser, SyntaxErrorsWithPositions) {
  const SyntaxCase cases[] = {
      // A text that ends too early points at its last character, a line feed included; the empty
      // text at the first place.
      {"", "EOF while parsing a value at line 1 column 1"},
      {"   ", "EOF while parsing a value at line 1 column 3"},
      {"\n\n", "EOF while parsing a value at line 2 column 1"},
      {"[\n", "EOF while parsing a list at line 1 column 2"},
      {"[1,2", "EOF while parsing a list at line 1 column 4"},
      {"[", "EOF while parsing a list at line 1 column 1"},
      {"[1,", "EOF while parsing a value at line 1 column 3"},
      {"{", "EOF while parsing an object at line 1 column 1"},
      {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
      {"{\"a\"", "EOF while parsing an object at line 1 column 4"},
      {"{\"a\":", "EOF while parsing a value at line 1 column 5"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
      {"nul", "EOF while parsing a value at line 1 column 3"},
      {"nulx", "expected ident at line 1 column 4"},
      {"tru", "EOF while parsing a value at line 1 column 3"},
      {"fals3", "expected ident at line 1 column 5"},
      {"x", "expected value at line 1 column 1"},
      {"[1,x]", "expected value at line 1 column 4"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"{,}", "key must be a string at line 1 column 2"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"[1] x", "trailing characters at line 1 column 5"},
      {"1 2", "trailing characters at line 1 column 3"},
      {"\"\\x\"", "invalid escape at line 1 column 3"},
      {"\"\\u12G4\"", "invalid escape at line 1 column 7"},
      {"\"\\u12\"", "EOF while parsing a string at line 1 column 6"},
      {"\"\\", "EOF while parsing a string at line 1 column 2"},
      {"01", "invalid number at line 1 column 2"},
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"-a", "invalid number at line 1 column 2"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1.x", "invalid number at line 1 column 3"},
      {"1e", "EOF while parsing a value at line 1 column 2"},
      {"1e+", "EOF while parsing a value at line 1 column 3"},
      {"1ex", "invalid number at line 1 column 3"},
      {"1e400", "number out of range at line 1 column 5"},
      {"-1.5e308000", "number out of range at line 1 column 11"},
      {"[1e99999999999]", "number out of range at line 1 column 13"},
      {"\"\\uD800\"", "unexpected end of hex escape at line 1 column 8"},
      {"\"\\uD800\\n\"", "unexpected end of hex escape at line 1 column 9"},
      {"\"\\uDC00\"", "lone leading surrogate in hex escape at line 1 column 7"},
      {"\"\\uD800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
      {"\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"a\nb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"\xC3\"", "invalid unicode code point at line 1 column 3"},
      // Content is scanned many bytes at a time: a bad byte anywhere in a long string is found.
      {"\"aaaaaaaaaaaa\xED\xA0\x80\"", "invalid unicode code point at line 1 column 17"},
      {"\"a\xFF" "aaaaaaaaaaaaaaaaaaaaaaaa\"", "invalid unicode code point at line 1 column 28"},
      {"[\"aaaaa\", \"aaaaaaaaaaaaaaaaaaaaaaaa\xC3" "(\"]", "invalid unicode code point at line 1 column 38"},
      {"[\n1,\n2\n", "EOF while parsing a list at line 3 column 2"},
      // A backslash that ends the text inside a string, after short and long content.
      {"[\"a\\", "EOF while parsing a string at line 1 column 4"},
      {"[\"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\\", "EOF while parsing a string at line 1 column 43"},
      // The column counts bytes: the e with acute accent takes two.
      {"[\n\"\xC3\xA9\",\n\"\xC3\xA9\" x]", "expected `,` or `]` at line 3 column 6"},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_error(c.text), c.message) << c.text;
}

TEST(JsonParser, NestingLimitIs127) {
  auto nested = [](int depth, char open, char close) {
    std::string s(static_cast<std::size_t>(depth), open);
    if (open == '{') {
      s.clear();
      // Every level but the innermost is the 5-byte {"a": and the innermost is a bare {, so depth
      // 3 gives {"a":{"a":{}}}.
      for (int i = 0; i < depth; ++i) s += i + 1 < depth ? "{\"a\":" : "{";
    }
    s.append(static_cast<std::size_t>(depth), close);
    return s;
  };
  EXPECT_TRUE(parse(nested(127, '[', ']')).ok());
  // The 128th [ stands at column 128, where the limit is reported.
  EXPECT_EQ(parse_error(nested(128, '[', ']')), "recursion limit exceeded at line 1 column 128");
  EXPECT_TRUE(parse(nested(127, '{', '}')).ok());
  // 127 prefixes of 5 bytes fill 635 bytes, so the 128th { stands at column 636.
  EXPECT_EQ(parse_error(nested(128, '{', '}')), "recursion limit exceeded at line 1 column 636");
  // Deep input far beyond the limit is refused, never a crash.
  EXPECT_EQ(parse_error(std::string(1000000, '[')), "recursion limit exceeded at line 1 column 128");
}

// ignore_value reads one value and stops, so the trailing 7 in the first case is never checked.
// Its messages differ from parse at times: "[1,]" reports a missing value rather than a trailing
// comma, and "-" reports an invalid number rather than EOF.
TEST(JsonParser, IgnoreValueSkipsAndChecksForm) {
  const std::pair<const char*, const char*> cases[] = {
      {R"([1,{"a":[true,null,"x\u0041"]},-2.5e3] 7)", "<ok>"},
      {"1e400", "<ok>"},  // skipped numbers are checked for form only
      // Exponents far beyond 32 bits, in every sign.
      {"[1e9999999999,-2E+99999999999999999999,0.5e-99999999999]", "<ok>"},
      {"[1,]", "expected value at line 1 column 4"},
      {"{\"a\":1,}", "key must be a string at line 1 column 8"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"-", "invalid number at line 1 column 1"},
      {"1.", "invalid number at line 1 column 2"},
      {"[", "EOF while parsing a list at line 1 column 1"},
      {"\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 2"},
  };
  for (const auto& [text, want] : cases) {
    Parser p(text);
    auto r = p.ignore_value();
    EXPECT_EQ(r.ok() ? std::string("<ok>") : r.error().to_string(), want) << text;
  }
  // 200 brackets are past the limit, and the error comes at the 128th as with parse.
  std::string deep(200, '[');
  Parser p(deep);
  EXPECT_EQ(p.ignore_value().error().to_string(), "recursion limit exceeded at line 1 column 128");
}

// parse_string reports a wrong kind as "invalid type: <found>, expected <the given words>" at the
// last character of a scalar. " 5 " points at column 2 and "-1.0" at column 4. A text that is no
// value at all keeps parse's syntax message.
TEST(JsonParser, TypedScalarsDescribeWhatTheyFound) {
  const std::pair<const char*, const char*> cases[] = {
      {" 5 ", "invalid type: integer `5`, expected a string at line 1 column 2"},
      {"-1.0", "invalid type: floating point `-1.0`, expected a string at line 1 column 4"},
      {"null", "invalid type: null, expected a string at line 1 column 4"},
      {"true", "invalid type: boolean `true`, expected a string at line 1 column 4"},
      // A container is described at its opening bracket.
      {"[1]", "invalid type: sequence, expected a string at line 1 column 1"},
      {"\n  {}", "invalid type: map, expected a string at line 2 column 3"},
      {"?", "expected value at line 1 column 1"},
      {"", "EOF while parsing a value at line 1 column 1"},
  };
  for (const auto& [text, want] : cases) {
    Parser p(text);
    auto r = p.parse_string("a string");
    EXPECT_EQ(r.ok() ? std::string("<ok>") : r.error().to_string(), want) << text;
  }
  // The position is the closing quote, column 3, which is the last character of the string found.
  Parser b("\"x\"");
  EXPECT_EQ(b.parse_bool("a boolean").error().to_string(),
            "invalid type: string \"x\", expected a boolean at line 1 column 3");
}

}  // namespace
}  // namespace voram_client::json
