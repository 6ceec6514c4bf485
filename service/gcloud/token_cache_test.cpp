// The process token's life: reuse, refresh before expiry, a failed refresh, and one fetch for many
// callers. The tokens come from gcloud-sim through the real credential chain; only the clock is
// the test's.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "gcloud/token_cache.h"
#include "gcloudsim.h"
#include "tempdir.h"

namespace vek::gcloud {
namespace {

using gcloudsim::Answer;
using gcloudsim::Api;
using namespace std::chrono_literals;

class TokenLife : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(sim_.Start(), "");
    sim_.AddAuthorizedUser("client", "secret", "refresh");
    const char* old = std::getenv(kCredentialsEnv);
    if (old) saved_ = old;
    had_ = old != nullptr;
    setenv(kCredentialsEnv,
           dir_.Write("user.json",
                      gcloudsim::AuthorizedUserJson("client", "secret", "refresh", sim_.TokenURL()))
               .c_str(),
           1);
  }
  void TearDown() override {
    if (had_) {
      setenv(kCredentialsEnv, saved_.c_str(), 1);
    } else {
      unsetenv(kCredentialsEnv);
    }
  }

  TokenCache::Clock::time_point Now() const { return start_ + elapsed_.load(); }

  gcloudsim::Server sim_{gcloudsim::Config{.tokenLifetime = 3599s}};
  vektest::TempDir dir_;
  std::string saved_;
  bool had_ = false;
  const TokenCache::Clock::time_point start_ = TokenCache::Clock::now();
  std::atomic<std::chrono::seconds> elapsed_{0s};
  TokenCache cache_{FetchDefaultToken, [this] { return Now(); }};
};

TEST_F(TokenLife, ReusedUntilFiveMinutesBeforeExpiryThenRefreshed) {
  struct Step {
    std::chrono::seconds at;
    std::vector<Answer> tokenScript;  // what the token endpoint answers meanwhile
    bool ok;
    bool sameToken;  // as the step before
    size_t fetches;  // in all so far
  } steps[] = {
      {0s, {}, true, false, 1},
      {60s, {}, true, true, 1},
      {3599s - 301s, {}, true, true, 1},   // still more than 5 minutes left
      {3599s - 299s, {}, true, false, 2},  // less: a new token
      // The second token (fetched at 3300 s) expires at 6899 s. The endpoint refuses while it is
      // past its early refresh but still valid: the old token is used, and every call tries again.
      {6700s, {Answer::Error(400, "", "busy")}, true, true, 3},
      {6800s, {Answer::Error(400, "", "busy")}, true, true, 4},
      // Expired and still refused: no token.
      {6900s, {Answer::Error(400, "", "busy")}, false, false, 5},
      {6901s, {}, true, false, 6},
  };
  std::string last;
  for (const Step& s : steps) {
    SCOPED_TRACE(s.at.count());
    elapsed_ = s.at;
    sim_.Script(Api::kToken, s.tokenScript);
    CachedToken t = cache_.Get({});
    ASSERT_EQ(t.ok, s.ok) << t.error;
    EXPECT_EQ(cache_.Fetches(), s.fetches);
    if (!s.ok) {
      EXPECT_NE(t.error.find("invalid_grant: busy"), std::string::npos) << t.error;
    } else {
      EXPECT_EQ(t.accessToken == last, s.sameToken);
      last = t.accessToken;
    }
  }
  EXPECT_EQ(sim_.Count(Api::kToken), 6u);
}

TEST_F(TokenLife, InvalidateDropsOnlyTheTokenItNames) {
  CachedToken first = cache_.Get({});
  ASSERT_TRUE(first.ok);
  cache_.Invalidate("some older token");
  EXPECT_EQ(cache_.Get({}).accessToken, first.accessToken);
  cache_.Invalidate(first.accessToken);
  CachedToken second = cache_.Get({});
  EXPECT_NE(second.accessToken, first.accessToken);
  cache_.Invalidate(first.accessToken);  // a late 401 for the old token changes nothing
  EXPECT_EQ(cache_.Get({}).accessToken, second.accessToken);
  EXPECT_EQ(cache_.Fetches(), 2u);
}

TEST_F(TokenLife, CallersAtOnceShareOneFetchAndItsFailure) {
  for (bool refuse : {false, true}) {
    SCOPED_TRACE(refuse);
    cache_.Clear();
    const size_t before = sim_.Count(Api::kToken);
    sim_.Script(Api::kToken, {refuse ? Answer::Error(400, "", "no").After(1s) : Answer::Slow(1s)});
    std::vector<std::thread> callers;
    std::atomic<int> ok{0}, failed{0};
    for (int i = 0; i < 8; ++i) {
      callers.emplace_back([&] { (cache_.Get({}).ok ? ok : failed)++; });
    }
    for (auto& c : callers) c.join();
    // Callers that came while the fetch was under way took its result, a refusal included.
    EXPECT_EQ(sim_.Count(Api::kToken) - before, 1u);
    EXPECT_EQ(refuse ? failed.load() : ok.load(), 8);
  }
}

}  // namespace
}  // namespace vek::gcloud
