/*
 * Tests expression_to_condition and the name lookups for rank methods and window mappings.
 * Conditions are compared through the compact JSON that vc::write_json produces, so one string
 * checks both the variant and its operands.
 */
#include "voram_py_core/expression_rules.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "voram_client/dsl/expr.hpp"

namespace voram_py_core {
namespace {

namespace vc = voram_client;

// Serialises a condition so that the tests compare whole structures as text.
std::string json_of(const vc::Condition& c) {
  vc::json::Writer w;
  vc::write_json(w, c);
  return std::move(w).take();
}

vc::Expression held(vc::Condition c) { return vc::expr::Condition{std::move(c)}; }

TEST(ExpressionToCondition, HeldConditionComesOutUnwrapped) {
  vc::Condition less = vc::cond::Less{vc::dsl::expr::col("a"), vc::dsl::expr::col("b")};
  // A held condition comes back as it was, both a comparison between two columns and a constant.
  EXPECT_EQ(json_of(expression_to_condition(held(less))), R"({"Less":[{"Value":{"Node":"a"}},{"Value":{"Node":"b"}}]})");
  EXPECT_EQ(json_of(expression_to_condition(held(vc::cond::True{}))), R"("True")");
}

TEST(ExpressionToCondition, AnyOtherExpressionIsComparedWithTrue) {
  // A bare column becomes Equals(column, Bool true, false), with the third field written as false.
  EXPECT_EQ(json_of(expression_to_condition(vc::dsl::expr::col("flag"))),
            R"({"Equals":[{"Value":{"Node":"flag"}},{"Value":{"Bool":true}},false]})");
  // Only the outermost variant counts: a condition inside a coalesce is compared as a whole.
  vc::Expression inside = vc::dsl::expr::coalesce(held(vc::cond::False{}), {});
  EXPECT_EQ(json_of(expression_to_condition(std::move(inside))),
            R"({"Equals":[{"Coalesce":[{"Condition":"False"}]},{"Value":{"Bool":true}},false]})");
}

TEST(ExpressionRules, RankMethodNames) {
  using vc::RankMethod;
  const std::pair<const char*, RankMethod> accepted[] = {
      {"average", RankMethod::Average}, {"MIN", RankMethod::Min},         {"Max", RankMethod::Max},
      {"dEnSe", RankMethod::Dense},     {"ordinal", RankMethod::Ordinal}, {"RANDOM", RankMethod::Random},
  };
  // Letter case is ignored for each of the six names.
  for (const auto& [text, method] : accepted) EXPECT_EQ(rank_method_named(text), method) << text;
  // Nothing is trimmed ("average "), no abbreviation is accepted ("avg"), a non-ASCII letter is
  // not folded, and empty text matches nothing.
  for (const char* text : {"first", "", "average ", "avg", "mín"}) EXPECT_EQ(rank_method_named(text), std::nullopt) << text;
  EXPECT_EQ(invalid_rank_method_message("Bad"),
            "Invalid rank method 'Bad'. Use: average, min, max, dense, ordinal, or random");
}

TEST(ExpressionRules, WindowMappingNames) {
  using vc::WindowMapping;
  EXPECT_EQ(window_mapping_named("groups_to_rows"), WindowMapping::GroupsToRows);
  // "GroupsToRows" lower-cases to "groupstorows", which is the second spelling accepted. A hyphen
  // or a missing plural letter is refused.
  EXPECT_EQ(window_mapping_named("GroupsToRows"), WindowMapping::GroupsToRows);
  EXPECT_EQ(window_mapping_named("EXPLODE"), WindowMapping::Explode);
  for (const char* text : {"groups-to-rows", "groups_to_row", "", "explodes"}) {
    EXPECT_EQ(window_mapping_named(text), std::nullopt) << text;
  }
  // The refused text is quoted exactly as given, hyphens included.
  EXPECT_EQ(invalid_window_mapping_message("groups-to-rows"),
            "Invalid window mapping 'groups-to-rows'. Use: groups_to_rows or explode");
}

}  // namespace
}  // namespace voram_py_core
