/*
 * Tests the logging facade through one capturing sink installed for the whole process. Each test
 * resets the maximum level to Debug, empties the captured records, logs through the macros or
 * write, then reads a copy of the records taken under the sink's lock.
 */
#include "voram_log/log.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

// Owns copies of the record's views, since a Record's text need not outlive the write call.
struct Captured {
  voram_log::Level level;
  std::string target;
  std::string message;
  std::string file;
  std::uint32_t line;
};

class CaptureSink : public voram_log::Sink {
 public:
  void write(const voram_log::Record& r) override {
    // The message "throw" fails before anything is stored, so the exception test counts only the
    // record after it.
    if (r.message == "throw") throw std::runtime_error("sink failure");
    std::lock_guard lock(mutex);
    records.push_back({r.level, std::string(r.target), std::string(r.message), std::string(r.file), r.line});
  }
  std::mutex mutex;
  std::vector<Captured> records;
};

// The sink is process-wide and installed once, so every test of this file shares it.
CaptureSink& sink() {
  static CaptureSink* s = [] {
    auto owned = std::make_unique<CaptureSink>();
    CaptureSink* raw = owned.get();
    EXPECT_TRUE(voram_log::install(std::move(owned), voram_log::Level::Debug));
    return raw;
  }();
  return *s;
}

class LogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sink();
    voram_log::set_max_level(voram_log::Level::Debug);
    std::lock_guard lock(sink().mutex);
    sink().records.clear();
  }
  // Copies under the lock so that assertions never race with writing threads.
  std::vector<Captured> taken() {
    std::lock_guard lock(sink().mutex);
    return sink().records;
  }
};

TEST_F(LogTest, SecondInstallIsRefused) {
  // The level stays Debug, not Trace, because install sets the level only after its sink is
  // accepted.
  EXPECT_FALSE(voram_log::install(std::make_unique<CaptureSink>(), voram_log::Level::Trace));
  EXPECT_EQ(voram_log::max_level(), voram_log::Level::Debug);
}

TEST_F(LogTest, RecordCarriesLevelTargetMessageAndCallSite) {
  VORAM_LOG_INFO("_voram_native::api_client", std::string("built client"));
  auto records = taken();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, voram_log::Level::Info);
  EXPECT_EQ(records[0].target, "_voram_native::api_client");
  EXPECT_EQ(records[0].message, "built client");
  EXPECT_NE(records[0].file.find("log_test.cpp"), std::string::npos);
  EXPECT_GT(records[0].line, 0u);
}

TEST_F(LogTest, LevelsAboveTheMaximumAreDroppedWithoutEvaluatingTheMessage) {
  int evaluated = 0;
  auto message = [&] {
    ++evaluated;
    return std::string("expensive");
  };
  VORAM_LOG_TRACE("t", message());
  EXPECT_EQ(evaluated, 0);
  VORAM_LOG_DEBUG("t", message());
  EXPECT_EQ(evaluated, 1);

  voram_log::set_max_level(voram_log::Level::Warn);
  VORAM_LOG_INFO("t", "dropped");
  VORAM_LOG_WARN("t", "kept");
  VORAM_LOG_ERROR("t", "kept too");
  voram_log::set_max_level(voram_log::Level::Off);
  VORAM_LOG_ERROR("t", "off drops everything");
  voram_log::write(voram_log::Level::Off, "t", "never a level of its own");

  auto records = taken();
  // The three records are the Debug one, "kept" and "kept too". The Info record under Warn, the
  // Error record under Off and the Off write are all dropped.
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[1].message, "kept");
  EXPECT_EQ(records[2].message, "kept too");
}

TEST_F(LogTest, SinkExceptionsNeverReachTheCaller) {
  EXPECT_NO_THROW(VORAM_LOG_INFO("t", "throw"));
  VORAM_LOG_INFO("t", "after");
  EXPECT_EQ(taken().size(), 1u);
}

TEST_F(LogTest, RecordsFromManyThreadsAllArrive) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < 200; ++i) VORAM_LOG_DEBUG("threads", std::to_string(t));
    });
  for (auto& th : threads) th.join();
  // 8 threads of 200 records each give 1600 records.
  EXPECT_EQ(taken().size(), 8u * 200u);
}

}  // namespace
