/*
 * These tests pin down a token bucket that starts full, gains one token per interval and refuses a
 * take when empty. Most of them build the limiter through the fixture on a hand-moved clock
 * starting at 0, so times can be set to the exact nanosecond around a tick. Get() returns an error
 * when refused, which makes a true result mean "no token", and Drain counts takes until that
 * happens. Ticks lie on a grid fixed at creation, and the expected counts follow from how many
 * grid points were passed.
 */
#include "pkg/ratelimit/ratelimiter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using std::chrono::steady_clock;
using utils::Duration;

constexpr Duration kMinute{Duration::kMinute};

// A clock that moves only when the test moves it. Shared with the limiter, which may outlive the
// test body's locals.
struct FakeClock {
  // Atomic, so that threads may read the time while another sets it.
  std::shared_ptr<std::atomic<int64_t>> now_ns = std::make_shared<std::atomic<int64_t>>(0);

  ratelimit::Clock clock() const {
    // Captures the shared pointer and not this object, so the clock function stays valid after the
    // FakeClock is gone.
    return [now = now_ns] { return steady_clock::time_point(std::chrono::nanoseconds(*now)); };
  }
  void Set(int64_t ns) { *now_ns = ns; }
  void Advance(int64_t ns) { *now_ns += ns; }
};

// Takes tokens until refused; returns how many were taken.
int64_t Drain(ratelimit::RateLimiter& limiter) {
  int64_t taken = 0;
  while (!limiter.Get()) ++taken;
  return taken;
}

class RatelimitLimiter : public ::testing::Test {
 protected:
  std::shared_ptr<ratelimit::RateLimiter> Make(Duration limit, int64_t size) {
    auto made = ratelimit::NewRateLimiter(limit, size, clock_.clock());
    EXPECT_TRUE(made.ok()) << made.error().message();
    // Returns null after a failed creation, since a function that returns a value cannot use
    // ASSERT. Callers therefore assert the pointer before they use it.
    return made.ok() ? made.value() : nullptr;
  }
  FakeClock clock_;
};

TEST(RatelimitNew, RefusesBadSizeFirstThenBadInterval) {
  struct Case {
    const char* name;
    Duration limit;
    int64_t size;
    const char* error;  // nullptr: made
  };
  // When both values are bad, the error for the size wins, so the size must be tested before the
  // interval. The largest size has to be accepted without storing tokens one by one.
  const Case cases[] = {
      {"both zero: size reported", Duration{0}, 0, "limit must be greater than zero"},
      {"negative size", Duration{Duration::kSecond}, -1, "limit must be greater than zero"},
      {"both negative", Duration{-Duration::kSecond}, -5, "limit must be greater than zero"},
      {"zero interval", Duration{0}, 1, "invalid limit"},
      {"negative interval", Duration{-Duration::kSecond}, 5, "invalid limit"},
      {"smallest valid", Duration{1}, 1, nullptr},
      {"huge size allocates nothing", Duration{Duration::kSecond},
       std::numeric_limits<int64_t>::max(), nullptr},
      {"longest interval", Duration{std::numeric_limits<int64_t>::max()}, 1, nullptr},
  };
  for (const Case& c : cases) {
    auto made = ratelimit::NewRateLimiter(c.limit, c.size);
    if (c.error == nullptr) {
      EXPECT_TRUE(made.ok()) << c.name << ": " << made.error().message();
    } else {
      ASSERT_FALSE(made.ok()) << c.name;
      EXPECT_EQ(made.error().message(), c.error) << c.name;
    }
  }
}

TEST_F(RatelimitLimiter, FullBucketAtCreationThenRateLimited) {
  auto limiter = Make(kMinute, 3);
  ASSERT_TRUE(limiter);
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(limiter->Get()) << "take " << i;
  utils::Error refused = limiter->Get();
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused.message(), "rate limited");
  EXPECT_EQ(limiter->Available(), 0);
}

TEST_F(RatelimitLimiter, FirstTokenReturnsOneIntervalAfterCreation) {
  auto limiter = Make(kMinute, 3);
  ASSERT_TRUE(limiter);
  EXPECT_EQ(Drain(*limiter), 3);
  // One nanosecond before the first tick the bucket must still be empty.
  clock_.Set(kMinute.ns - 1);
  EXPECT_TRUE(limiter->Get()) << "a token before the first tick";
  clock_.Set(kMinute.ns);
  EXPECT_FALSE(limiter->Get());
  EXPECT_TRUE(limiter->Get()) << "more than one token per tick";
}

TEST_F(RatelimitLimiter, TicksAreCountedFromCreationNotFromTheLastTake) {
  auto limiter = Make(kMinute, 3);
  ASSERT_TRUE(limiter);
  // Ticks fall at 1, 2 and 3 minutes. The drain at half a minute does not move them: the next
  // token comes at 1 minute, not at 1.5, the one of minute 2 is there just before 3, and another
  // arrives at exactly 3.
  clock_.Set(kMinute.ns / 2);
  EXPECT_EQ(Drain(*limiter), 3);
  clock_.Set(kMinute.ns);  // half an interval after the drain, one after creation
  EXPECT_EQ(Drain(*limiter), 1);
  clock_.Set(3 * kMinute.ns - 1);
  EXPECT_EQ(Drain(*limiter), 1);
  clock_.Set(3 * kMinute.ns);
  EXPECT_EQ(Drain(*limiter), 1);
}

TEST_F(RatelimitLimiter, NeverHoldsMoreThanItsSize) {
  auto limiter = Make(kMinute, 3);
  ASSERT_TRUE(limiter);
  clock_.Set(1000 * kMinute.ns);  // long idle from full
  EXPECT_EQ(limiter->Available(), 3);
  EXPECT_EQ(Drain(*limiter), 3);
  // Two ticks into an empty bucket of three give two tokens, so a refill adds what was earned and
  // does not simply fill up.
  clock_.Advance(2 * kMinute.ns);  // partial refill
  EXPECT_EQ(Drain(*limiter), 2);
  clock_.Advance(1'000'000 * kMinute.ns);  // long idle from empty
  EXPECT_EQ(Drain(*limiter), 3);
}

TEST_F(RatelimitLimiter, TicksThatFoundTheBucketFullAreLost) {
  auto limiter = Make(kMinute, 2);
  ASSERT_TRUE(limiter);
  // The five ticks add nothing to a full bucket and are not saved up. After the drain, minute 6
  // brings one token, not a backlog.
  clock_.Set(5 * kMinute.ns);  // five ticks on a full bucket
  EXPECT_EQ(Drain(*limiter), 2);
  clock_.Set(6 * kMinute.ns);
  EXPECT_EQ(Drain(*limiter), 1);
}

TEST_F(RatelimitLimiter, ClockGoingBackwardsGivesNothingAndBreaksNothing) {
  auto limiter = Make(kMinute, 1);
  ASSERT_TRUE(limiter);
  EXPECT_EQ(Drain(*limiter), 1);
  // Time before creation must count as no progress: no token appears and no debt is recorded, so
  // the tick at one minute still pays out normally.
  clock_.Set(-10 * kMinute.ns);
  EXPECT_EQ(Drain(*limiter), 0);
  clock_.Set(kMinute.ns);
  EXPECT_EQ(Drain(*limiter), 1);
}

TEST_F(RatelimitLimiter, LongestIntervalAndLateClockDoNotOverflow) {
  auto limiter = Make(Duration{std::numeric_limits<int64_t>::max()}, 1);
  ASSERT_TRUE(limiter);
  EXPECT_EQ(Drain(*limiter), 1);
  // The clock reaches the very last value, which is exactly one interval after creation. Computing
  // the time of the following tick in 64 bits would overflow.
  clock_.Set(std::numeric_limits<int64_t>::max());
  EXPECT_EQ(Drain(*limiter), 1);
}

TEST_F(RatelimitLimiter, HugeSizeRefillsWithoutOverflow) {
  const int64_t size = std::numeric_limits<int64_t>::max();
  auto limiter = Make(Duration{1}, size);
  ASSERT_TRUE(limiter);
  // Takes one token, so that the refill below has something to do.
  EXPECT_FALSE(limiter->Get());
  // The elapsed ticks equal the largest int64_t. Adding them to the size - 1 tokens left would
  // overflow, so the refill must be capped at the free space instead of being added first and cut
  // down later.
  clock_.Set(std::numeric_limits<int64_t>::max());
  EXPECT_EQ(limiter->Available(), size);
}

TEST_F(RatelimitLimiter, EachTokenGoesToExactlyOneConcurrentTaker) {
  constexpr int64_t kSize = 20000;
  constexpr int kThreads = 8;
  auto limiter = Make(kMinute, kSize);
  ASSERT_TRUE(limiter);
  std::atomic<int64_t> taken{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      // 8 threads try 2600 times each, 20800 attempts for 20000 tokens, so the bucket is sure to
      // run dry. The clock does not move, so no refill blurs the count.
      for (int64_t i = 0; i < kSize / kThreads + 100; ++i) {
        // Relaxed order is enough, because join() makes all the additions visible before the total
        // is read.
        if (!limiter->Get()) taken.fetch_add(1, std::memory_order_relaxed);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(taken.load(), kSize);
  EXPECT_EQ(limiter->Available(), 0);
}

// Callers may compare these texts, so they are fixed here apart from the limiter's behaviour.
TEST(RatelimitErrors, AreConstantValues) {
  EXPECT_EQ(ratelimit::ErrRateLimited().message(), "rate limited");
  EXPECT_EQ(ratelimit::ErrInvalidLimit().message(), "invalid limit");
  EXPECT_EQ(ratelimit::ErrLimitNotPositive().message(), "limit must be greater than zero");
}

}  // namespace
