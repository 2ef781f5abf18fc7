// The shared runtime: one per process, the calling thread's road and the worker-thread road.
#include "voram_engine/runtime.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

#include "voram_engine/poison_mutex.hpp"

namespace voram_engine::runtime {
namespace {

TEST(Runtime, FailedCreationIsRetriedAndOneRuntimeServesAllThreads) {
  testing::fail_next_creation("no threads left");
  try {
    shared_runtime();
    FAIL() << "creation should have failed";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "failed to create the shared asynchronous runtime: no threads left");
  }
  EXPECT_EQ(testing::creations(), 0);

  std::vector<const Runtime*> seen(8);
  std::vector<std::thread> threads;
  for (auto& slot : seen) threads.emplace_back([&slot] { slot = &shared_runtime(); });
  for (auto& t : threads) t.join();
  for (const Runtime* rt : seen) EXPECT_EQ(rt, seen.front());
  EXPECT_EQ(testing::creations(), 1);
}

TEST(Runtime, PlainThreadRunsTheOperationItself) {
  const std::thread::id caller = std::this_thread::get_id();
  EXPECT_EQ(current(), nullptr);
  auto result = block_on_shared([&] {
    EXPECT_EQ(current(), &shared_runtime());
    return std::this_thread::get_id();
  });
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(*result, caller);
  EXPECT_EQ(current(), nullptr);
  // An exception on the calling thread passes through.
  EXPECT_THROW((void)block_on_shared([]() -> int { throw std::logic_error("boom"); }), std::logic_error);
}

TEST(Runtime, ThreadInsideARuntimeUsesAScopedWorker) {
  Runtime other;
  Runtime::EnterGuard inside(other);
  const std::thread::id caller = std::this_thread::get_id();
  auto result = block_on_shared([&] {
    EXPECT_EQ(current(), &shared_runtime());
    return std::this_thread::get_id();
  });
  ASSERT_TRUE(result.ok());
  EXPECT_NE(*result, caller);
  EXPECT_EQ(current(), &other);

  auto panicked = block_on_shared([]() -> int { throw std::logic_error("boom"); });
  EXPECT_FALSE(panicked.ok());
  // Nested: an operation that itself blocks on the shared runtime.
  auto nested = block_on_shared([] { return block_on_shared([] { return 7; }).value(); });
  ASSERT_TRUE(nested.ok());
  EXPECT_EQ(*nested, 7);
}

TEST(PoisonMutex, AnExceptionInsideLeavesItPoisoned) {
  PoisonMutex m;
  { auto guard = m.lock(); }
  EXPECT_FALSE(m.poisoned());
  try {
    auto guard = m.lock_with([](auto block) { block(); });
    throw std::runtime_error("inside");
  } catch (const std::runtime_error&) {
  }
  EXPECT_TRUE(m.poisoned());
  // Still usable as a lock; users check the flag.
  auto guard = m.lock();
  EXPECT_TRUE(m.poisoned());
}

TEST(PoisonMutex, WaitIsCalledOnlyWhenTheLockIsTaken) {
  PoisonMutex m;
  std::atomic<int> waits{0};
  { auto g = m.lock_with([&](auto block) { ++waits; block(); }); }
  EXPECT_EQ(waits, 0);
  std::thread other;
  {
    auto held = m.lock();
    other = std::thread([&] { auto g = m.lock_with([&](auto block) { ++waits; block(); }); });
    // Let go only once the other thread found the lock taken.
    while (waits.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  other.join();
  EXPECT_EQ(waits, 1);
}

}  // namespace
}  // namespace voram_engine::runtime
