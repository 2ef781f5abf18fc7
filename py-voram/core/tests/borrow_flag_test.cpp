/*
 * Tests BorrowFlag as a shared-or-exclusive flag. Any number of shared holds exclude an exclusive
 * one and the reverse, and the flag is free only after every hold is released. The second test
 * races writer and reader threads, using atomic counters to detect any overlap.
 */
#include "voram_py_core/borrow_flag.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

using voram_py_core::BorrowFlag;

TEST(BorrowFlag, SharedUsesStackAndExcludeTheWriter) {
  BorrowFlag flag;
  ASSERT_TRUE(flag.try_shared());
  ASSERT_TRUE(flag.try_shared());
  EXPECT_FALSE(flag.try_exclusive());
  flag.release_shared();
  // After one of the two shared holds is released, the remaining one still refuses the writer.
  EXPECT_FALSE(flag.try_exclusive());
  flag.release_shared();
  EXPECT_TRUE(flag.is_free());
  ASSERT_TRUE(flag.try_exclusive());
  EXPECT_FALSE(flag.try_shared());
  EXPECT_FALSE(flag.try_exclusive());
  flag.release_exclusive();
  EXPECT_TRUE(flag.try_shared());
  flag.release_shared();
}

// Writers racing readers from several threads: a writer is never in while anyone else is.
TEST(BorrowFlag, ExclusiveUseIsExclusiveAcrossThreads) {
  BorrowFlag flag;
  std::atomic<int> writers{0};
  std::atomic<int> readers{0};
  std::atomic<bool> overlap{false};
  std::vector<std::thread> threads;
  // Even-numbered threads are writers and odd-numbered ones are readers, four of each. Each makes
  // 20000 attempts, and a refused attempt is skipped.
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 20000; ++i) {
        if (t % 2 == 0) {
          if (!flag.try_exclusive()) continue;
          // A writer reports overlap if another writer was already counted or any reader is
          // counted.
          if (writers.fetch_add(1) != 0 || readers.load() != 0) overlap = true;
          writers.fetch_sub(1);
          flag.release_exclusive();
        } else {
          if (!flag.try_shared()) continue;
          readers.fetch_add(1);
          if (writers.load() != 0) overlap = true;
          readers.fetch_sub(1);
          flag.release_shared();
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_FALSE(overlap.load());
  // Every hold taken was released, so the flag ends free.
  EXPECT_TRUE(flag.is_free());
}

}  // namespace
