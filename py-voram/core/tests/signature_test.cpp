/*
 * Tests Signature checks with three signatures. sql_column has all four parameters required,
 * metadata has two optional ones, and f() has one required parameter out of three. Each test
 * compares the exact message texts.
 */
#include "voram_py_core/signature.hpp"

#include <gtest/gtest.h>

#include <array>
#include <string_view>

namespace {

using voram_py_core::Signature;

constexpr std::array<std::string_view, 4> kSqlColumn{"name", "data_type", "data_view", "sql_projection"};
constexpr std::array<std::string_view, 2> kMetadata{"exclude_from_output", "source"};
constexpr std::array<std::string_view, 3> kMixed{"a", "b", "c"};

// The third value is the number of leading parameters that are required.
const Signature sql_column{"sql_column()", kSqlColumn, 4};
const Signature metadata{"NodeMetadata.__new__()", kMetadata, 0};
const Signature mixed{"f()", kMixed, 1};

TEST(Signature, TooManyPositional) {
  EXPECT_EQ(check_positional_count(sql_column, 4), std::nullopt);
  EXPECT_EQ(*check_positional_count(sql_column, 5),
            "sql_column() takes 4 positional arguments but 5 were given");
  EXPECT_EQ(*check_positional_count(metadata, 3),
            "NodeMetadata.__new__() takes from 0 to 2 positional arguments but 3 were given");
  // With no parameters there is no "from" range, and a single argument reads "was given".
  const Signature none{"len()", {}, 0};
  EXPECT_EQ(*check_positional_count(none, 1), "len() takes 0 positional arguments but 1 was given");
}

TEST(Signature, KeywordSlots) {
  auto slot = keyword_slot(mixed, "c", 1);
  ASSERT_TRUE(slot.ok());
  EXPECT_EQ(*slot, 2u);
  // "a" sits at slot 0, below the one positional argument, so it is a duplicate.
  auto twice = keyword_slot(mixed, "a", 1);
  ASSERT_FALSE(twice.ok());
  EXPECT_EQ(twice.error(), "f() got multiple values for argument 'a'");
  // Matching is case-sensitive, so "A" is unknown.
  auto unknown = keyword_slot(mixed, "A", 0);
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error(), "f() got an unexpected keyword argument 'A'");
}

TEST(Signature, MissingRequiredNamesEveryOneInOrder) {
  EXPECT_EQ(check_missing(metadata, 0), std::nullopt);
  EXPECT_EQ(check_missing(mixed, 0b001), std::nullopt);
  // Mask 0b110 fills b and c but leaves a. Only a is required, so exactly one name is reported.
  EXPECT_EQ(*check_missing(mixed, 0b110), "f() missing 1 required positional argument: 'a'");
  // Mask 0b0101 fills slots 0 and 2, leaving data_type and sql_projection. Two names are joined by
  // "and" without a comma.
  EXPECT_EQ(*check_missing(sql_column, 0b0101),
            "sql_column() missing 2 required positional arguments: 'data_type' and 'sql_projection'");
  // Mask 0b1000 fills only slot 3. The three missing names get commas, with ", and" before the
  // last.
  EXPECT_EQ(*check_missing(sql_column, 0b1000),
            "sql_column() missing 3 required positional arguments: 'name', 'data_type', and 'data_view'");
}

TEST(Signature, MessageTemplates) {
  EXPECT_EQ(voram_py_core::type_check_message("int", "PyString"),
            "'int' object cannot be converted to 'PyString'");
  EXPECT_EQ(voram_py_core::argument_prefix_message("value", "boom"), "argument 'value': boom");
  EXPECT_EQ(voram_py_core::tuple_length_message(2, 3), "expected tuple of length 2, but got tuple of length 3");
}

}  // namespace
