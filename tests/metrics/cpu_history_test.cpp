#include "metrics/cpu_history.h"

#include <gtest/gtest.h>

#include <thread>

namespace metrics {
namespace {

CpuCounters At(uint64_t system) {
  return CpuCounters{.total_usage = system / 10, .system_usage = system};
}

TEST(MetricsCpuHistory, KeepsTheNewestSampleOfListedContainers) {
  CpuHistory history;
  EXPECT_EQ(history.Exchange("a", At(100)), std::nullopt);
  EXPECT_EQ(history.Exchange("a", At(200))->system_usage, 100u);
  // An overlapping pass that sampled earlier does not replace the newer sample.
  EXPECT_EQ(history.Exchange("a", At(150))->system_usage, 200u);
  EXPECT_EQ(history.Exchange("a", At(300))->system_usage, 200u);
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
