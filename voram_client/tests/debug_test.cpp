/*
 * Tests the Writer that renders values in a debug notation. `sample` drives one fixed sequence of
 * struct, list, optional and tuple calls in single-line and multiline modes. A table of doubles
 * checks how `f64` spells numbers. The writer appends to the string it is handed, so each case
 * starts from an empty one.
 */
#include "voram_client/debug.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace voram_client::debug {
namespace {

// Not(True) and a struct holding an empty list, an optional and a nested tuple.
std::string sample(bool multiline) {
  std::string out;
  // The second argument picks multiline mode: one field or element per line, indented four spaces
  // per level, each ending with a comma.
  Writer w(out, multiline);
  w.begin_struct("Rule");
  w.field("items");
  w.begin_list();
  // An empty list prints as [] in both modes, with no line break inside it.
  w.end_list();
  w.field("priority");
  w.begin_some();
  w.integer(-3);
  w.end_some();
  w.field("cond");
  w.begin_tuple("Not");
  w.element();
  w.raw("True");
  w.end_tuple();
  w.end_struct();
  return out;
}

TEST(DebugWriter, SingleAndMultiLineForms) {
  EXPECT_EQ(sample(false), "Rule { items: [], priority: Some(-3), cond: Not(True) }");
  EXPECT_EQ(sample(true),
            "Rule {\n"
            "    items: [],\n"
            "    priority: Some(\n"
            "        -3,\n"
            "    ),\n"
            "    cond: Not(\n"
            "        True,\n"
            "    ),\n"
            "}");
  std::string list;
  Writer w(list, true);
  w.begin_list();
  w.entry();
  w.boolean(true);
  w.entry();
  // The newline inside the string is escaped as backslash-n within the quotes, so the entry stays
  // on one line.
  w.str("a\nb");
  w.end_list();
  EXPECT_EQ(list, "[\n    true,\n    \"a\\nb\",\n]");
}

TEST(DebugWriter, Floats) {
  // Plain decimals keep a trailing .0 up to 1e15, while 1e-5 and 1e16 switch to exponent form
  // without a plus sign; -0.0 keeps its sign.
  const std::pair<double, const char*> cases[] = {
      {1.0, "1.0"},
      {0.0001, "0.0001"},
      {0.00001, "1e-5"},
      {1e16, "1e16"},
      {1e15, "1000000000000000.0"},
      {123.25, "123.25"},
      {-0.0, "-0.0"},
      {1.5e-5, "1.5e-5"},
      {-2.5e20, "-2.5e20"},
      {std::numeric_limits<double>::quiet_NaN(), "NaN"},
      {std::numeric_limits<double>::infinity(), "inf"},
      {-std::numeric_limits<double>::infinity(), "-inf"},
  };
  for (const auto& [v, want] : cases) {
    std::string out;
    Writer w(out);
    w.f64(v);
    EXPECT_EQ(out, want);
  }
}

}  // namespace
}  // namespace voram_client::debug
