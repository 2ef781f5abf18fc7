/*
 * Exercises maybe_grow. Recursive helpers wrap each level's body in it and run to depths of
 * 200,000 and 1,000,000 levels, on the main thread and on a std::thread. The tests check that
 * results, references and exceptions all reach the caller.
 */
#include "voram_client/stack.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

namespace voram_client::stack {
namespace {

// A linked chain whose recursive algorithms would overflow any ordinary stack.
struct Link {
  std::unique_ptr<Link> next;
  int value = 1;
};

// Adds up the values recursively, one maybe_grow level per link.
long sum(const Link* l) {
  return maybe_grow([&]() -> long {
    char pad[128];  // make each level use a realistic amount of stack
    pad[0] = static_cast<char>(l->value);
    return pad[0] + (l->next ? sum(l->next.get()) : 0);
  });
}

// Built with a loop, so making a long chain needs no recursion.
std::unique_ptr<Link> chain(int n) {
  auto head = std::make_unique<Link>();
  Link* tail = head.get();
  for (int i = 1; i < n; ++i) {
    tail->next = std::make_unique<Link>();
    tail = tail->next.get();
  }
  return head;
}

// Frees the chain from its far end by recursing under maybe_grow. Because next is moved out first,
// destroying each Link never recurses through unique_ptr destructors.
void release(std::unique_ptr<Link> l) {
  maybe_grow([&] {
    if (l && l->next) release(std::move(l->next));
  });
}

TEST(Stack, DeepRecursionContinuesOnNewSegments) {
  auto head = chain(1'000'000);
  EXPECT_EQ(sum(head.get()), 1'000'000);
  release(std::move(head));
}

TEST(Stack, WorksOnThreadsWithSmallStacks) {
  long got = 0;
  std::thread t([&] {
    auto head = chain(200'000);
    got = sum(head.get());
    release(std::move(head));
  });
  t.join();
  EXPECT_EQ(got, 200'000);
}

int throw_at(int depth) {
  return maybe_grow([&]() -> int {
    char pad[256];
    pad[0] = 1;
    if (depth == 0) throw std::runtime_error("bottom");
    return pad[0] + throw_at(depth - 1);
  });
}

TEST(Stack, ExceptionsComeBackToTheCaller) {
  EXPECT_THROW(throw_at(200'000), std::runtime_error);
  // Results of any type come back, references included.
  std::string s = "x";
  std::string& r = maybe_grow([&]() -> std::string& { return s; });
  EXPECT_EQ(&r, &s);
}

}  // namespace
}  // namespace voram_client::stack
