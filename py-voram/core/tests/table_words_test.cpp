/*
 * Tests the table words. Sort directions trim Unicode white space and ignore ASCII case. Group-by
 * aggregations and level operations ignore ASCII case but trim nothing. Breakdown aggregations
 * match only exactly.
 */
#include "voram_py_core/table_words.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string_view>

namespace {

using voram_py_core::AggregationKind;
using voram_py_core::LevelOperationKind;
using voram_py_core::parse_order_str;

TEST(TableWords, SortDirections) {
  struct Case {
    std::string_view text;
    std::optional<bool> descending;
  };
  // The cases cover ASCII case, trimming of ASCII and Unicode white space at both ends, and inner
  // spaces that are kept. They also show that U+200B is not white space and that empty or
  // all-space text gives nothing.
  const Case cases[] = {
      {"a", false},
      {"Asc", false},
      {"ASCENDING", false},
      {"d", true},
      {" DESC\n", true},
      {"\t Descending \r", true},
      {"\u00a0desc\u3000", true},           // no-break space, ideographic space
      {"\u2028asc\u202f\u205f", false},     // line separator, narrow no-break, medium math space
      {"\u0085d\u1680", true},               // next line, ogham space mark
      {"\uff24\uff25\uff33\uff23", std::nullopt},  // full-width letters are not lower-cased
      {"ascend", std::nullopt},
      {"up", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"de sc", std::nullopt},
      {"\u200bdesc", std::nullopt},  // zero width space is not white space
  };
  // The failing text is streamed into the failure message to identify the case.
  for (const Case& c : cases) EXPECT_EQ(parse_order_str(c.text), c.descending) << c.text;
}

TEST(TableWords, GroupByAggregationsIgnoreLetterCaseAndAcceptAverage) {
  EXPECT_EQ(voram_py_core::group_by_aggregation_kind("SUM"), AggregationKind::Sum);
  EXPECT_EQ(voram_py_core::group_by_aggregation_kind("Average"), AggregationKind::Avg);
  EXPECT_EQ(voram_py_core::group_by_aggregation_kind("avg"), AggregationKind::Avg);
  EXPECT_EQ(voram_py_core::group_by_aggregation_kind("Median"), AggregationKind::Median);
  EXPECT_EQ(voram_py_core::group_by_aggregation_kind("unique"), AggregationKind::Unique);
  // Unlike sort directions, aggregation names are not trimmed.
  EXPECT_EQ(voram_py_core::group_by_aggregation_kind(" sum"), std::nullopt);
  EXPECT_EQ(voram_py_core::group_by_aggregation_kind("count"), std::nullopt);
  EXPECT_EQ(voram_py_core::unknown_group_by_aggregation_message("Count"),
            "Unknown aggregation type: 'Count'. Must be one of: sum, avg, median, unique");
}

TEST(TableWords, BreakdownAggregationsAreExact) {
  EXPECT_EQ(voram_py_core::breakdown_aggregation_kind("sum"), AggregationKind::Sum);
  EXPECT_EQ(voram_py_core::breakdown_aggregation_kind("median"), AggregationKind::Median);
  // Breakdown names are exact: upper case and "average" are both refused.
  EXPECT_EQ(voram_py_core::breakdown_aggregation_kind("SUM"), std::nullopt);
  EXPECT_EQ(voram_py_core::breakdown_aggregation_kind("average"), std::nullopt);
  EXPECT_EQ(voram_py_core::unknown_breakdown_aggregation_message("Sum"), "Unknown aggregation type: Sum");
}

TEST(TableWords, LevelOperationTypes) {
  EXPECT_EQ(voram_py_core::level_operation_kind("SORT"), LevelOperationKind::Sort);
  EXPECT_EQ(voram_py_core::level_operation_kind("Filter"), LevelOperationKind::Filter);
  EXPECT_EQ(voram_py_core::level_operation_kind("limit"), LevelOperationKind::Limit);
  // A full lower-casing of U+0130 gives i plus a combining dot, not "limit". ASCII lowering leaves
  // it unchanged, so neither way matches.
  EXPECT_EQ(voram_py_core::level_operation_kind("l\u0130mit"), std::nullopt);
  EXPECT_EQ(voram_py_core::level_operation_kind("top"), std::nullopt);
  EXPECT_EQ(voram_py_core::unknown_level_operation_message("Top"), "Unknown level operation type: Top");
}

}  // namespace
