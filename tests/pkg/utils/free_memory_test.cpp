#include "pkg/utils/free_memory.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace utils {
namespace {

using Clock = DeferredRelease::Clock;
using std::chrono::milliseconds;

// Records when each run happened.
struct Runs {
  std::mutex mu;
  std::vector<Clock::time_point> at;
  size_t count() {
    std::lock_guard lock(mu);
    return at.size();
  }
  Clock::time_point last() {
    std::lock_guard lock(mu);
    return at.back();
  }
  // Waits up to ten seconds for `n` runs.
  bool WaitFor(size_t n) {
    for (int i = 0; i < 1000 && count() < n; ++i) std::this_thread::sleep_for(milliseconds(10));
    return count() >= n;
  }
};

// A burst of requests gives one run, no sooner than the delay after the burst's last request; a
// later request gives another.
TEST(DeferredRelease, OneRunPerQuietPeriod) {
  constexpr auto kDelay = milliseconds(300);
  Runs runs;
  DeferredRelease release(kDelay, [&] {
    std::lock_guard lock(runs.mu);
    runs.at.push_back(Clock::now());
  });
  Clock::time_point last_request;
  for (int i = 0; i < 5; ++i) {
    release.Request();
    last_request = Clock::now();
  }
  ASSERT_TRUE(runs.WaitFor(1));
  EXPECT_GE(runs.last() - last_request, kDelay - milliseconds(1));
  std::this_thread::sleep_for(2 * kDelay);
  EXPECT_EQ(runs.count(), 1u);

  release.Request();
  ASSERT_TRUE(runs.WaitFor(2));
  EXPECT_EQ(runs.count(), 2u);
}

// Destroying it with a run still due drops the run and ends its thread, as it does for one
// never requested.
TEST(DeferredRelease, DestroyedWithARunDue) {
  std::atomic<int> runs = 0;
  {
    DeferredRelease release(std::chrono::hours(1), [&] { ++runs; });
    release.Request();
  }
  {
    DeferredRelease unused(std::chrono::hours(1), [&] { ++runs; });
  }
  EXPECT_EQ(runs.load(), 0);
}

}  // namespace
}  // namespace utils
