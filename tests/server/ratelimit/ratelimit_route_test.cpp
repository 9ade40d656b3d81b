// The rate-limit step on the metrics route, through real HTTP.
#include "server/ratelimit.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "server/landing/in_process_exporter.h"
#include "server/ratelimit_options.h"
#include "support/http_client.h"

namespace {

using namespace std::chrono_literals;
using testing_support::HttpReply;
using utils::Duration;

constexpr int64_t kMinute = Duration::kMinute;

// A failed request yields 0, which is no HTTP status, so callers comparing with 200 treat it as
// not passed.
int Status(unsigned short port, const std::string& target) {
  auto reply = testing_support::Get(port, target);
  EXPECT_TRUE(reply.ok()) << target << ": " << reply.error().message();
  return reply.ok() ? reply->status : 0;
}

// Scrapes until one is refused (at most `limit` tries); returns how many passed.
int PassingScrapes(unsigned short port, int limit = 50) {
  // The refused request that ends the loop is not counted: with three tokens, four requests are
  // sent and 3 is returned. Any status but 200 ends it, and a result equal to `limit` means no
  // refusal was seen.
  for (int passed = 0; passed < limit; ++passed) {
    if (Status(port, "/metrics") != 200) return passed;
  }
  return limit;
}

// An exporter whose metrics route carries a step over a limiter on a clock the test moves.
class RatelimitRoute : public ::testing::Test {
 protected:
  void SetUp() override {
    // The clock function holds its own shared pointer, so the time value lives as long as the
    // limiter does. Time starts at 0 and moves only through Advance, which makes refills exact
    // however slowly the test runs.
    auto made = ratelimit::NewRateLimiter(Duration{kMinute}, 3, [now = now_ns_] {
      return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(now->load()));
    });
    ASSERT_TRUE(made.ok());
    limiter_ = made.value();
    ASSERT_FALSE(exporter_.Start());
    exporter_.server().Use({server::Ratelimit(limiter_)});
  }
  unsigned short port() { return exporter_.port(); }
  void Advance(int64_t ns) { *now_ns_ += ns; }

  // Atomic because the test moves the time while the server, in the same process, reads it when
  // handling requests.
  std::shared_ptr<std::atomic<int64_t>> now_ns_ = std::make_shared<std::atomic<int64_t>>(0);
  std::shared_ptr<ratelimit::RateLimiter> limiter_;
  testing_support::InProcessExporter exporter_;
};

TEST_F(RatelimitRoute, BurstThenRefusedWithTheStepsAnswer) {
  EXPECT_EQ(PassingScrapes(port()), 3);
  // The burst was used up by plain Get calls, and a POST is refused as well: the bucket belongs to
  // the route, whatever the method.
  auto refused = testing_support::Fetch(port(), {.method = "POST", .target = "/metrics"});
  ASSERT_TRUE(refused.ok());
  EXPECT_EQ(refused->status, 429);
  EXPECT_EQ(refused->Header("content-type"), "text/html");
  EXPECT_EQ(refused->body, "rate limited");
}

TEST_F(RatelimitRoute, RefillsOneTokenPerIntervalAndNeverAboveSize) {
  EXPECT_EQ(PassingScrapes(port()), 3);
  // One nanosecond short of the interval gives nothing back, and the next one gives one token. Two
  // more minutes give two. A day is 1440 intervals, yet only 3 scrapes pass, since the bucket
  // stops at its size.
  Advance(kMinute - 1);
  EXPECT_EQ(PassingScrapes(port()), 0);
  Advance(1);
  EXPECT_EQ(PassingScrapes(port()), 1);
  Advance(2 * kMinute);
  EXPECT_EQ(PassingScrapes(port()), 2);
  Advance(24 * 60 * kMinute);
  EXPECT_EQ(PassingScrapes(port()), 3);
}

TEST_F(RatelimitRoute, OtherRoutesAreNeverLimitedAndTakeNoToken) {
  EXPECT_EQ(PassingScrapes(port()), 3);
  const struct {
    const char* target;
    int status;
  } others[] = {{"/healthz", 200}, {"/", 200}, {"/favicon.ico", 200}, {"/metrics/", 404}};
  // The bucket is empty here, so a limit on these routes would show as 429. "/metrics/" answers
  // 404 because it is not the metrics route.
  for (int round = 0; round < 3; ++round) {
    for (const auto& other : others) EXPECT_EQ(Status(port(), other.target), other.status);
  }
  // One interval returns one token, and four requests to other routes must leave it there for the
  // scrape below.
  Advance(kMinute);
  for (const auto& other : others) EXPECT_EQ(Status(port(), other.target), other.status);
  EXPECT_EQ(limiter_->Available(), 1);
  EXPECT_EQ(PassingScrapes(port()), 1);
}

// The step as route set-up installs it from the command-line options.
class RatelimitSetup : public ::testing::Test {
 protected:
  // A failed ASSERT here ends only this helper; the test body carries on.
  void StartWith(Duration interval, int64_t size) {
    ASSERT_FALSE(exporter_.Start(
        {.rate_limit_interval = interval, .rate_limit_size = size, .use_ratelimit = true}));
  }

  testing_support::InProcessExporter exporter_;
};

TEST_F(RatelimitSetup, OptionsGiveTheBucket) {
  StartWith(Duration{Duration::kHour}, 3);
  // Start itself installed the step, with no call to Use as in the fixture above.
  EXPECT_EQ(exporter_.server().handlers.size(), 1u);
  EXPECT_EQ(PassingScrapes(exporter_.port()), 3);
  EXPECT_EQ(Status(exporter_.port(), "/healthz"), 200);
}

TEST_F(RatelimitSetup, LimiterThatCannotBeMadeLeavesTheRouteUnlimited) {
  // Start must still succeed with these values. The count equals the limit of 20 tries, so no
  // scrape was refused.
  StartWith(Duration{0}, 0);
  EXPECT_EQ(PassingScrapes(exporter_.port(), 20), 20);
}

TEST_F(RatelimitSetup, RealClockGivesATokenBackAfterTheInterval) {
  const auto interval = 200ms;
  // Taken before the limiter exists, so the time measured from here is never shorter than the
  // limiter's own. That is what lets the last check demand a full interval without failing on
  // timing.
  const auto made = std::chrono::steady_clock::now();
  StartWith(Duration{std::chrono::nanoseconds(interval).count()}, 1);
  int passed = PassingScrapes(exporter_.port());
  if (std::chrono::steady_clock::now() - made < interval) {
    EXPECT_EQ(passed, 1);  // a slower run may have seen the first tick already
  }
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  // Polling is needed because this limiter runs on real time. The 10s deadline is far above the
  // 200ms interval, so it is reached only when no token returns.
  while (Status(exporter_.port(), "/metrics") != 200) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "no token came back";
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_GE(std::chrono::steady_clock::now() - made, interval);
}

}  // namespace
