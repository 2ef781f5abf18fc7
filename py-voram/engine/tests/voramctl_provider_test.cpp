// The cache of the voramctl token source: used until 30 seconds before the credentials' expiry,
// or for an hour less 30 seconds when they state no readable expiry; and how long a call waits
// for another's refresh.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "voram_engine/voramctl.hpp"

namespace voram_engine::voramctl {
namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;
using Clock = std::chrono::system_clock;

class ProviderCache : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/voram_voramctl_XXXXXX";
    dir_ = mkdtemp(pattern);
    fs::create_directories(dir_ / "credentials");
  }
  void TearDown() override { fs::remove_all(dir_); }

  void store(std::string_view yaml) { std::ofstream(dir_ / "credentials" / "dev") << yaml; }
  void remove() { fs::remove(dir_ / "credentials" / "dev"); }

  VoramctlCredentialProvider provider() {
    auto http = oidc_client::make_http_client({});
    return VoramctlCredentialProvider("dev", dir_, std::nullopt, *http, [this] { return now_; });
  }

  fs::path dir_;
  Clock::time_point now_;
};

// 2030-01-01T00:00:00Z
const Clock::time_point kExpiry = Clock::time_point(seconds(1893456000));
constexpr std::chrono::seconds kLimit{5};
constexpr std::string_view kNone = "No voramctl credentials available for context 'dev' and no way to acquire them";

TEST_F(ProviderCache, UsedUntilThirtySecondsBeforeTheExpiry) {
  store("accessToken: a\nexpiresAt: 2030-01-01T01:00:00+01:00\n");
  now_ = kExpiry - seconds(3600);
  auto p = provider();
  EXPECT_EQ(p.get_token(std::nullopt, kLimit).value(), "Bearer a");
  remove();  // from now on only the cache can answer
  now_ = kExpiry - seconds(31);
  EXPECT_EQ(p.get_token(std::nullopt, kLimit).value(), "Bearer a");
  now_ = kExpiry - seconds(30) - std::chrono::nanoseconds(1);
  EXPECT_EQ(p.get_token(std::nullopt, kLimit).value(), "Bearer a");
  now_ = kExpiry - seconds(30);
  EXPECT_EQ(p.get_token(std::nullopt, kLimit).error(), kNone);
}

TEST_F(ProviderCache, AnHourWhenNoExpiryReads) {
  for (std::string_view yaml : {"accessToken: a\n", "accessToken: a\nexpiresAt: soon\n"}) {
    SCOPED_TRACE(yaml);
    store(yaml);
    now_ = kExpiry;
    auto p = provider();
    EXPECT_EQ(p.get_token(std::nullopt, kLimit).value(), "Bearer a");
    remove();
    now_ = kExpiry + seconds(3569);
    EXPECT_EQ(p.get_token(std::nullopt, kLimit).value(), "Bearer a");
    now_ = kExpiry + seconds(3571);
    EXPECT_EQ(p.get_token(std::nullopt, kLimit).error(), kNone);
  }
}

TEST_F(ProviderCache, ExpiredCredentialsWithoutAWayToRenewAreSentUncached) {
  store("accessToken: old\nrefreshToken: r\nexpiresAt: 2030-01-01T00:00:20Z\n");
  now_ = kExpiry;
  auto p = provider();
  EXPECT_EQ(p.get_token(std::nullopt, kLimit).value(), "Bearer old");
  remove();
  EXPECT_EQ(p.get_token(std::nullopt, kLimit).error(), kNone);
}

TEST_F(ProviderCache, AnUnreadableFileEndsTheSearch) {
  fs::create_directory(dir_ / "credentials" / "dev");
  auto p = provider();
  const std::string error = p.get_token(std::nullopt, kLimit).error();
  EXPECT_EQ(error.rfind("Failed to load voramctl credentials: failed to read ", 0), 0u) << error;
}

// A call waits for another's refresh as long as its own limit; without one, as long as a refresh
// may take with the configuration's limit on each of its two requests, and a second for the store.
TEST(RefreshWaitLimit, TheCallsOwnElseTwoRequestsAndTheStore) {
  using std::chrono::milliseconds;
  EXPECT_EQ(refresh_wait_limit(seconds(1), seconds(30)), seconds(1));
  EXPECT_EQ(refresh_wait_limit(seconds(90), seconds(30)), seconds(90));
  EXPECT_EQ(refresh_wait_limit(std::nullopt, seconds(2)), seconds(5));
  EXPECT_EQ(refresh_wait_limit(std::nullopt, seconds(0)), seconds(1));
  EXPECT_EQ(refresh_wait_limit(std::nullopt, milliseconds::max()), milliseconds::max());
  EXPECT_EQ(refresh_wait_limit(std::nullopt, milliseconds::max() / 2), milliseconds::max());
}

}  // namespace
}  // namespace voram_engine::voramctl
