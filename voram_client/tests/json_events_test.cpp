// A reader built on the parser's value events must see exactly what `parse` sees: the same
// values, and for faulty text the same message at the same line and column.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "voram_client/json/parser.hpp"
#include "voram_client/json/writer.hpp"

namespace voram_client::json {
namespace {

using Event = Parser::Event;

// A Value built from the events alone, the way a one-pass reader builds its own objects: no
// recursion, containers kept on a stack, a repeated key keeping its first place. With
// `expect_keys`, each key is expected to be the one at the same place in the last object read at
// the same depth, when that one was a view into the text.
Result<Value> read_by_events(std::string_view text, bool expect_keys = false) {
  Parser p(text);
  struct Frame {
    Value value;
    bool first = true;
    std::string key;
    std::size_t member = 0;
  };
  std::vector<Frame> stack;
  std::vector<std::vector<std::string_view>> last_keys;  // by depth
  auto expected = [&](const Frame& top) {
    if (!expect_keys || last_keys.size() < stack.size()) return std::string_view();
    const auto& keys = last_keys[stack.size() - 1];
    return top.member < keys.size() ? keys[top.member] : std::string_view();
  };
  auto remember = [&](Frame& top, std::string_view key) {
    if (last_keys.size() < stack.size()) last_keys.resize(stack.size());
    auto& keys = last_keys[stack.size() - 1];
    if (keys.size() <= top.member) keys.resize(top.member + 1);
    const bool in_text = key.data() >= text.data() && key.data() <= text.data() + text.size();
    keys[top.member++] = in_text ? key : std::string_view();
  };
  Parser::Scalar s;
  Event e = p.next_value(s);
  for (;;) {
    Value done;
    switch (e) {
      case Event::Failed: return Err{p.take_failure()};
      case Event::Null: break;
      case Event::False: done = Value(false); break;
      case Event::True: done = Value(true); break;
      case Event::Number: done = Value(s.number); break;
      case Event::String: done = Value(s.text); break;
      case Event::Array:
      case Event::Object:
        stack.push_back(Frame{e == Event::Array ? Value(Array()) : Value(Object()), true, {}});
        break;
      case Event::End: {
        done = std::move(stack.back().value);
        stack.pop_back();
        break;
      }
    }
    if (e != Event::Array && e != Event::Object) {
      if (stack.empty()) {
        if (auto end = p.end(); !end.ok()) return Err{std::move(end).error()};
        return done;
      }
      Frame& top = stack.back();
      if (top.value.is_array()) {
        top.value.as_array().push_back(std::move(done));
      } else {
        top.value.as_object().insert_or_assign(top.key, std::move(done));
      }
    }
    Frame& top = stack.back();
    if (top.value.is_array()) {
      e = p.next_element(top.first, s);
    } else {
      const std::string_view hint = expected(top);
      e = p.next_member(top.first, s, hint);
      if (e == Event::String) {
        if (hint.data() != nullptr && s.text.data() == hint.data() && s.text != hint) return Err{Error("bad hint")};
        top.key = std::string(s.text);
        remember(top, s.text);
        e = p.next_value(s);
      }
    }
  }
}

void expect_same_as_parse(std::string_view text) {
  auto want = parse(text);
  for (bool expect_keys : {false, true}) {
    auto got = read_by_events(text, expect_keys);
    if (want.ok()) {
      ASSERT_TRUE(got.ok()) << text << ": " << got.error().to_string();
      EXPECT_EQ(to_string(*got), to_string(*want)) << text;
    } else {
      ASSERT_FALSE(got.ok()) << text;
      EXPECT_EQ(got.error().to_string(), want.error().to_string()) << text;
    }
  }
}

const std::string kDocument =
    "{\"a\": [1, -2, 3.5e2, -0, 18446744073709551616, 0.1,\n"
    "  \"x\\\"y\\u00e9\\ud83d\\ude00/\", true, false, null, {}, []],\n"
    "\"\xC3\xA9\": {\"k\": [[{\"z\": -1.5E-3}]], \"a\": 2},\r\n"
    "\t\"a\": \"again\", \"s\\n\": \"caf\xC3\xA9\"}  ";

TEST(JsonEvents, ReadTheValuesParseReads) {
  expect_same_as_parse(kDocument);
  for (const char* text : {"0", "-9223372036854775808", "\"\"", "[]", "{}", " [ 1 , { } ] ", "1e400", "-1e-400",
                           "{\"a\":1,\"a\":{\"b\":2},\"a\":[3]}"}) {
    expect_same_as_parse(text);
  }
}

TEST(JsonEvents, ExpectedKeysReadAsScannedOnes) {
  // Rows whose keys match the row before, differ from it in every way (longer, shorter, a
  // prefix, escaped, not UTF-8, missing), and every prefix of them and every byte replaced.
  const std::string rows =
      "[{\"id\":1,\"name\":\"a\",\"\":0},{\"id\":2,\"name\":\"b\",\"\":1},{\"idx\":3,\"nam\":4,\"\":\"\"},"
      "{\"i\\u0064\":5,\"name\":6},{\"id\":7,\"name\":8,\"x\":9},{\"id\":1,\"id\":2},{},{\"\xC3\xA9\":1},"
      "{\"\xC3\xA9\":2},{\"\xC3\":3},[{\"id\":{\"id\":1}}]]";
  expect_same_as_parse(rows);
  for (std::size_t n = 0; n < rows.size(); ++n) expect_same_as_parse(rows.substr(0, n));
  for (std::size_t i = 0; i < rows.size(); ++i) {
    for (char r : std::string("\"\\:,}x\x01\xFF")) {
      std::string text = rows;
      text[i] = r;
      expect_same_as_parse(text);
    }
  }
}

TEST(JsonEvents, FailWhereParseFails) {
  // Every prefix of the document, and the document with each byte replaced in turn by bytes that
  // break it in every way: the same message at the same position as parse.
  for (std::size_t n = 0; n < kDocument.size(); ++n) expect_same_as_parse(kDocument.substr(0, n));
  const std::string replacements = std::string("\"\\,:]}[{x\n\t0-.eE+u") + '\x01' + '\xC3' + '\xFF' + '\xED';
  for (std::size_t i = 0; i < kDocument.size(); ++i) {
    for (char r : replacements) {
      std::string text = kDocument;
      text[i] = r;
      expect_same_as_parse(text);
    }
  }
  for (const char* text : {"01", "1e", "\"\\uD800\\u0041\"", "\"\\uDC00\"", "\"\\u12G4\"", "[1] x", "{\"a\" 1}"}) {
    expect_same_as_parse(text);
  }
}

TEST(JsonEvents, StringsOfEveryLengthAndEveryStopPosition) {
  // Content is scanned several bytes at a time: every length, with a quote, an escape, a control
  // character, a multi-byte character or a byte that is no UTF-8 at every place.
  const std::string specials[] = {"\"", "\\n", "\\u00e9", "\t", std::string(1, '\0'), "\x7f", "\xC3\xA9",
                                  "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "\xC3", "\xFF", "\xED\xA0\x80"};
  for (std::size_t length = 0; length <= 24; ++length) {
    for (std::size_t at = 0; at <= length; ++at) {
      for (const std::string& special : specials) {
        std::string content(length, 'a');
        content.insert(at, special);
        expect_same_as_parse("[\"" + content + "\",{\"" + content + "\":1}]");
        expect_same_as_parse("\"" + content);
      }
    }
  }
}

TEST(JsonEvents, NestingLimit) {
  for (int depth : {127, 128}) {
    std::string arrays(static_cast<std::size_t>(depth), '[');
    arrays.append(static_cast<std::size_t>(depth), ']');
    expect_same_as_parse(arrays);
    std::string objects;
    for (int i = 0; i < depth; ++i) objects += "{\"a\":";
    objects += "1";
    objects.append(static_cast<std::size_t>(depth), '}');
    expect_same_as_parse(objects);
  }
  expect_same_as_parse(std::string(1000000, '['));
}

}  // namespace
}  // namespace voram_client::json
