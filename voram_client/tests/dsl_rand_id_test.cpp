#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>
#include <thread>

#include "dsl_test_util.hpp"
#include "voram_client/dsl/rand_id.hpp"

namespace voram_client::dsl {
namespace {

using testing::ScriptedWords;
using testing::word_for;

TEST(GenRandId, PrefixAtAndSevenAlphabetCharacters) {
  const std::regex shape("fork_@[A-Za-z0-9]{7}");
  std::set<std::string> names;
  for (int i = 0; i < 200; ++i) {
    const std::string name = gen_rand_id("fork_");
    EXPECT_TRUE(std::regex_match(name, shape)) << name;
    names.insert(name);
  }
  // 200 names out of 62^7: a repeat would mean the generator is not drawing.
  EXPECT_EQ(names.size(), 200u);

  const std::string bare = gen_rand_id("");
  EXPECT_EQ(bare.size(), 8u);
  EXPECT_EQ(bare[0], '@');
}

TEST(GenRandId, TopSixBitsIndexTheAlphabetAndSixtyTwoOrSixtyThreeAreDrawnAgain) {
  ScriptedWords words({
      0u << 26,                 // A
      (25u << 26) | 0x3FFFFFF,  // Z: the low 26 bits play no part
      26u << 26,                // a
      62u << 26,                // rejected
      (63u << 26) | 0x3FFFFFF,  // rejected
      0xFFFFFFFFu,              // rejected (63)
      52u << 26,                // 0
      61u << 26,                // 9
      62u << 26,                // rejected
      word_for('q', 12345),
      word_for('Q'),
  });
  EXPECT_EQ(gen_rand_id("p_"), "p_@AZa09qQ");
  EXPECT_EQ(words.drawn(), 11u);
}

TEST(GenRandId, SeamIsPerThreadAndEndsWithItsScope) {
  {
    ScriptedWords words(ScriptedWords::spelling({"AAAAAAA"}));
    std::string other;
    std::thread([&] { other = gen_rand_id("x"); }).join();
    EXPECT_NE(other, "x@AAAAAAA");  // another thread keeps its own generator
    EXPECT_EQ(gen_rand_id("x"), "x@AAAAAAA");
  }
  EXPECT_NE(gen_rand_id("x"), gen_rand_id("x"));
}

}  // namespace
}  // namespace voram_client::dsl
