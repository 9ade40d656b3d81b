#include "metrics/cpu_history.h"

#include <gtest/gtest.h>

#include <thread>

namespace metrics {
namespace {

CpuCounters At(uint64_t system) {
  return CpuCounters{.total_usage = system / 10, .system_usage = system};
}

// With read times (podman, one-shot) the order is theirs, whatever the host CPU time says.
TEST(MetricsCpuHistory, OrdersByReadTimesWhenGiven) {
  CpuHistory history;
  auto at = [](int64_t read_ns, uint64_t system) {
    return CpuCounters{.system_usage = system, .read_ns = read_ns};
  };
  history.Exchange("a", at(10, 500));
  EXPECT_EQ(history.Exchange("a", at(20, 400))->read_ns, 10);
  EXPECT_EQ(history.Exchange("a", at(5, 900)), std::nullopt);
}

TEST(MetricsCpuHistory, KeepsTheNewestSampleOfListedContainers) {
  CpuHistory history;
  EXPECT_EQ(history.Exchange("a", At(100)), std::nullopt);
  EXPECT_EQ(history.Exchange("a", At(200))->system_usage, 100u);
  // An overlapping pass that sampled earlier gets the latest sample before its own, and does
  // not replace the newer one.
  EXPECT_EQ(history.Exchange("a", At(150))->system_usage, 100u);
  EXPECT_EQ(history.Exchange("a", At(300))->system_usage, 200u);
  EXPECT_EQ(history.Exchange("a", At(250))->system_usage, 200u);
  EXPECT_EQ(history.Exchange("a", At(50)), std::nullopt);  // older than anything kept
  EXPECT_EQ(history.Exchange("a", At(400))->system_usage, 300u);
  history.Exchange("b", At(100));
  history.Retain({{"b", "/b"}, {"c", "/c"}});
  EXPECT_EQ(history.size(), 1u);
  EXPECT_EQ(history.Exchange("a", At(400)), std::nullopt);  // dropped: no longer listed
  history.Retain({});
  EXPECT_EQ(history.size(), 0u);
}

TEST(MetricsCpuHistory, SafeWhenPassesOverlap) {
  CpuHistory history;
  const std::vector<std::string> ids = {"c0", "c1", "c2", "c3", "c4", "c5", "c6"};
  std::vector<std::thread> passes;
  for (int t = 0; t < 4; ++t) {
    passes.emplace_back([&history, &ids, t] {
      for (uint64_t i = 1; i <= 500; ++i) {
        history.Exchange(ids[i % ids.size()], At(i * 4 + t));
        if (i % 50 == 0) history.Retain({{"c1", ""}, {"c2", ""}});
      }
    });
  }
  for (auto& p : passes) p.join();
  EXPECT_LE(history.size(), 7u);
}

}  // namespace
}  // namespace metrics
