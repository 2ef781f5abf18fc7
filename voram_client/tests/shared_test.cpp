// Parts of plan values shared between copies: a copy shares them until one side changes, and the
// change reaches that side only, whichever way it is made and on whichever thread.
#include "voram_client/shared.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "node_fixtures.hpp"
#include "voram_client/conditions.hpp"
#include "voram_client/expressions.hpp"
#include "voram_client/json/writer.hpp"
#include "voram_client/value_node_refs_visitors.hpp"

namespace voram_client {
namespace {

using testing::col;
using testing::int_lit;

template <class T>
std::string compact(const T& value) {
  json::Writer w;
  write_json(w, value);
  return std::move(w).take();
}

TEST(SharedBox, CopiesShareUntilOneOfThemChanges) {
  const std::string text(100, 'a');
  SharedBox<std::string> a(text);
  SharedBox<std::string> b = a;
  EXPECT_EQ(*std::as_const(b), text);
  EXPECT_TRUE(a.shares_with(b));  // reading keeps sharing

  *b += "!";
  EXPECT_FALSE(a.shares_with(b));
  EXPECT_EQ(*std::as_const(a), text);
  EXPECT_EQ(*std::as_const(b), text + "!");

  // The only holder changes its content in place.
  const std::string* place = std::as_const(b).get();
  b->push_back('?');
  EXPECT_EQ(std::as_const(b).get(), place);

  // Assignment shares; the old content of the target is given back.
  a = b;
  EXPECT_TRUE(a.shares_with(b));
  a = std::as_const(a);
  EXPECT_EQ(*std::as_const(a), text + "!?");
}

TEST(SharedBox, TakeMovesFromTheOnlyHolderAndCopiesFromASharedOne) {
  SharedBox<std::string> only(std::string(100, 'x'));
  const char* buffer = std::as_const(only)->data();
  std::string taken = std::move(only).take();
  EXPECT_EQ(taken.data(), buffer);

  SharedBox<std::string> a(std::string(100, 'y'));
  SharedBox<std::string> b = a;
  std::string copied = std::move(a).take();
  EXPECT_EQ(copied, std::string(100, 'y'));
  EXPECT_NE(copied.data(), std::as_const(b)->data());
  EXPECT_EQ(*std::as_const(b), std::string(100, 'y'));
}

TEST(SharedList, CopiesShareUntilOneOfThemChanges) {
  const SharedList<std::string> empty;
  EXPECT_TRUE(empty.empty());
  EXPECT_EQ(empty.begin(), empty.end());
  EXPECT_TRUE(empty.to_vector().empty());

  const SharedList<std::string> source{"x", "y"};
  SharedList<std::string> appended = source;
  SharedList<std::string> rewritten = source;
  EXPECT_TRUE(appended.shares_with(source));

  appended.push_back("z");
  rewritten[0] = "w";
  for (std::string& s : rewritten) s += "!";
  EXPECT_EQ(source.to_vector(), (std::vector<std::string>{"x", "y"}));
  EXPECT_EQ(appended.to_vector(), (std::vector<std::string>{"x", "y", "z"}));
  EXPECT_EQ(rewritten.to_vector(), (std::vector<std::string>{"w!", "y!"}));

  // An empty list made changeable gets an allocation of its own.
  SharedList<std::string> grown = empty;
  grown.reserve(4);
  grown.emplace_back(3, 'q');
  EXPECT_EQ(grown.to_vector(), std::vector<std::string>{"qqq"});
  EXPECT_TRUE(empty.empty());
}

// Changes made in place through every kind of shared part: a child, a list of expressions, an
// optional list, a list of conditions, a rule set and its rules.
TEST(SharedValues, ChangingAPartOfACopyInPlaceLeavesTheSource) {
  std::vector<Expression> partition;
  partition.push_back(col("t", "g"));
  RuleSet rules{{Rule{cond::True{}, int_lit(1), std::nullopt}}, int_lit(0)};
  const Expression source = expr::Coalesce{{expr::Over{col("t", "a"), std::move(partition)},
                                           expr::RuleSet{std::move(rules)},
                                           expr::Condition{Condition(cond::And{{cond::Not{Condition(cond::True{})}}})}}};
  const std::string before = compact(source);

  Expression copy = source;
  auto& list = std::get<expr::Coalesce>(copy).expressions;
  auto& over = std::get<expr::Over>(list[0]);
  *over.input = int_lit(5);
  over.partition_by->push_back(col("t", "h"));
  auto& rule_set = *std::get<expr::RuleSet>(list[1]).rule_set;
  rule_set.rules[0].priority = 3;
  rule_set.rules.push_back(Rule{cond::False{}, int_lit(2), -1});
  auto& all = std::get<cond::And>(*std::get<expr::Condition>(list[2]).condition).conditions;
  *std::get<cond::Not>(all[0]).condition = cond::False{};
  all.push_back(cond::True{});

  EXPECT_EQ(compact(source), before);
  EXPECT_EQ(compact(copy),
            R"({"Coalesce":[{"Over":{"input":{"Value":{"Int":5}},"partition_by":[{"Value":{"Node":["t","g"]}},)"
            R"({"Value":{"Node":["t","h"]}}],"order_by":null,"options":"GroupsToRows"}},)"
            R"({"RuleSet":{"rules":[{"condition":"True","on_match":{"Value":{"Int":1}},"priority":3},)"
            R"({"condition":"False","on_match":{"Value":{"Int":2}},"priority":-1}],"default":{"Value":{"Int":0}}}},)"
            R"({"Condition":{"And":[{"Not":"False"},"True"]}}]})");
}

TEST(SharedValues, AssigningAPartOfAValueToTheValueItself) {
  Expression e = expr::Null{Expression(expr::Null{int_lit(7)})};
  const Expression copy = e;
  e = std::move(*std::get<expr::Null>(e).input);
  EXPECT_EQ(compact(e), R"({"Null":{"Value":{"Int":7}}})");
  e = *std::get<expr::Null>(std::as_const(e)).input;
  EXPECT_EQ(compact(e), R"({"Value":{"Int":7}})");
  EXPECT_EQ(compact(copy), R"({"Null":{"Null":{"Value":{"Int":7}}}})");

  Condition c = cond::Not{Condition(cond::Not{Condition(cond::True{})})};
  c = std::move(*std::get<cond::Not>(c).condition);
  EXPECT_EQ(compact(c), R"({"Not":"True"})");
}

// Threads copy one value, read it, rewrite their copies and give their shares back at once, the
// last share of each part on whichever thread lets go last.
TEST(SharedValues, CopiedRewrittenAndReleasedOnManyThreads) {
  Expression value = col("t", "a");
  for (int i = 0; i < 500; ++i) {
    value = expr::BinaryExpression{BinaryOperator::Add, std::move(value), col("t", "b")};
    if (i % 50 == 0) value = expr::Condition{Condition(cond::Or{{cond::IsEmpty{std::move(value)}, cond::True{}}})};
  }
  const std::string text = compact(value);
  auto replaced = [&](const std::string& node) {
    std::string out = text;
    for (std::size_t at = 0; (at = out.find(R"(["t",)", at)) != std::string::npos; at += node.size() + 4) {
      out.replace(at, 5, "[\"" + node + "\",");
    }
    return out;
  };

  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&failures, &text, mine = value, node = "thread" + std::to_string(t),
                          want = replaced("thread" + std::to_string(t))] {
      for (int round = 0; round < 20; ++round) {
        Expression copy = mine;
        NodeRefSwapper swap{NodeName(node)};
        visit_value_node_refs_mut(copy, swap);
        if (compact(copy) != want || compact(mine) != text) ++failures;
      }
    });
  }
  value = int_lit(0);
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
}

// The last share of a deep chain given back on a thread whose stack is far smaller than the
// chain is deep.
TEST(SharedValues, LastShareOfADeepChainReleasedOnASmallStack) {
  auto* chain = new Expression(int_lit(1));
  for (int i = 0; i < 200'000; ++i) *chain = expr::Null{std::move(*chain)};
  auto* copy = new Expression(*chain);
  delete chain;  // `copy` holds the last share of every level now
  EXPECT_EQ(compact(*copy).size(), std::string_view(R"({"Null":})").size() * 200'000 + 19);

  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 128 * 1024);
  pthread_t thread;
  auto release = [](void* p) -> void* {
    delete static_cast<Expression*>(p);
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attr, release, copy), 0);
  pthread_attr_destroy(&attr);
  pthread_join(thread, nullptr);
}

}  // namespace
}  // namespace voram_client
