// Collection passes with the engine section's settings: concurrent stats requests, the scrape's
// deadline, the figures of every engine shape, and the exporter's own gauges.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <thread>

#include "collector_fixture.h"
#include "platform/prom/handler.h"
#include "support/process.h"
#include "tools/engine-sim/containers.h"

namespace metrics {
namespace {

using enginesim::Fault;
using enginesim::Route;
using metrics_test::CollectorFor;
using metrics_test::kStamp;
using metrics_test::Pass;
using metrics_test::RunPass;
using metrics_test::StartEngine;
using metrics_test::Transport;
using std::chrono::milliseconds;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;

CollectorConfig Settings(int64_t concurrency, bool self_metrics = false) {
  CollectorConfig config;
  config.StatsConcurrency = concurrency;
  config.SelfMetrics = self_metrics;
  return config;
}

// A simulated engine and a collector configured for it.
struct EngineAndCollector {
  EngineAndCollector(enginesim::Options options, const CollectorConfig& settings) {
    engine = StartEngine(Transport::kUnix, dir, options);
    if (!engine) return;
    collector = CollectorFor(engine->DockerHost());
    if (collector) collector->Configure(settings);
  }
  std::string Id(size_t i) const { return engine->Containers()[i].id; }

  // The whole exposition of one pass in the text format.
  std::string Exposition() {
    prom::Registry metrics;
    EXPECT_FALSE(metrics.Register(collector));
    return prom::ServeMetrics(metrics, "text/plain", "").body;
  }

  testing_support::TempDir dir;
  std::unique_ptr<enginesim::Simulator> engine;
  std::shared_ptr<ContainerCollector> collector;
};

TEST(MetricsCollectorConcurrency, AtMostNRequestsInFlightPerPassAndEveryContainerSampled) {
  EngineAndCollector s({.containers = 12, .stats_delay = milliseconds(100)}, Settings(4));
  ASSERT_TRUE(s.collector);
  Pass pass = RunPass(*s.collector);
  EXPECT_EQ(pass.log, "");
  for (size_t i = 0; i < 12; ++i) EXPECT_EQ(pass.CountFor(s.Id(i)), 13u) << i;
  EXPECT_LE(s.engine->MaxStatsInFlight(), 4);
  EXPECT_GE(s.engine->MaxStatsInFlight(), 2);
  EXPECT_LE(s.engine->Connections(), 4);

  // The next pass reuses the idle connections, no more than N of them.
  int connections = s.engine->Connections();
  RunPass(*s.collector);
  EXPECT_EQ(s.engine->Connections(), connections);

  // Overlapping passes each keep their own bound.
  s.engine->ResetCounters();
  std::vector<size_t> counts(2);
  std::vector<std::thread> passes;
  for (size_t i = 0; i < counts.size(); ++i) {
    passes.emplace_back([&, i] {
      metrics_test::RecordingSink sink;
      s.collector->Collect(sink);
      counts[i] = sink.Samples().size();
    });
  }
  for (auto& t : passes) t.join();
  EXPECT_EQ(counts, std::vector<size_t>(2, 12 * 13));
  EXPECT_LE(s.engine->MaxStatsInFlight(), 8);
}

TEST(MetricsCollectorConcurrency, SameExpositionForOneAndEight) {
  // Two engines with the same containers answer the same figures to one pass each.
  const enginesim::Options options{.containers = 10, .interfaces = 2};
  EngineAndCollector one(options, Settings(1));
  EngineAndCollector eight(options, Settings(8));
  ASSERT_TRUE(one.collector && eight.collector);
  std::string a = one.Exposition();
  EXPECT_EQ(std::count(a.begin(), a.end(), '\n'), 13 * 2 + 10 * (5 + 16));
  EXPECT_EQ(a, eight.Exposition());
}

TEST(MetricsCollectorConcurrency, FailuresLoggedWithTheirTextsWhateverN) {
  EngineAndCollector s({.containers = 6}, Settings(3));
  ASSERT_TRUE(s.collector);
  s.engine->SetFault(Route::kStats, Fault::NotFound().ForContainer(s.Id(4)));
  Pass pass = RunPass(*s.collector);
  EXPECT_THAT(pass.log,
              MatchesRegex(kStamp + std::string("Error getting stats for container ") + s.Id(4) +
                           ": Error response from daemon: No such container: " + s.Id(4) + "\n"));
  EXPECT_EQ(pass.samples.size(), 5u * 13);
}

// Polls `done` for up to five seconds.
bool Eventually(const std::function<bool()>& done) {
  for (int i = 0; i < 500 && !done(); ++i) std::this_thread::sleep_for(milliseconds(10));
  return done();
}

TEST(MetricsCollectorDeadline, LeavesOutWhatWasNotSampledAndCancelsTheRest) {
  EngineAndCollector s({.containers = 8, .stats_delay = milliseconds(400)}, Settings(2, true));
  ASSERT_TRUE(s.collector);
  const auto started = std::chrono::steady_clock::now();
  Pass pass = RunPass(*s.collector, prom::Pass{started + milliseconds(1000)});
  EXPECT_LT(std::chrono::steady_clock::now() - started, milliseconds(2500));

  size_t sampled = 0;
  for (size_t i = 0; i < 8; ++i) sampled += pass.CountFor(s.Id(i)) == 13;
  const size_t left_out = 8 - sampled;
  EXPECT_GE(left_out, 1u);
  EXPECT_THAT(pass.log, MatchesRegex(kStamp + std::string("Scrape deadline reached: ") +
                                     std::to_string(left_out) + " of 8 containers left out\n"));
  EXPECT_EQ(pass.Value("brinewatch_containers_left_out", "deadline"), double(left_out));
  EXPECT_EQ(pass.Value("brinewatch_containers_left_out", "error"), 0);
  EXPECT_EQ(pass.Value("brinewatch_containers_listed"), 8);
  // The requests still running at the deadline end at the engine: their connections close.
  EXPECT_TRUE(Eventually([&] { return s.engine->StatsInFlight() == 0; }));
  EXPECT_GE(s.engine->StatsAbandoned(), 1);
  EXPECT_LT(s.engine->StatsRequests(), 8);  // nothing started after the deadline
}

TEST(MetricsCollectorDeadline, WithoutDeadlineNothingChanges) {
  EngineAndCollector s({.containers = 3, .stats_delay = milliseconds(50)}, Settings(1));
  ASSERT_TRUE(s.collector);
  Pass pass = RunPass(*s.collector, prom::Pass{});
  EXPECT_EQ(pass.samples.size(), 3u * 13);
  EXPECT_EQ(pass.log, "");
  EXPECT_EQ(s.engine->StatsAbandoned(), 0);
}

TEST(MetricsCollectorFigures, CpuAndCacheAtTheKnownRateOnEveryShape) {
  constexpr double kPercent = 37.5;
  struct Case {
    std::string name;
    enginesim::Options options;
    double first_pass_cpu;  // < 0: the lifetime average, well below the rate
    bool cache_from_stats;  // the cache figure is the engine's page cache
  };
  const std::vector<Case> cases = {
      {"docker cgroup v1", {.containers = 3, .cpu_percent = kPercent}, kPercent, true},
      {"docker cgroup v2", {.containers = 3, .cgroup = 2, .cpu_percent = kPercent}, kPercent, true},
      {"podman", {.containers = 3, .podman_style = true, .cpu_percent = kPercent}, -1, false},
  };
  const auto synthetic = enginesim::MakeContainers(3, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EngineAndCollector s(c.options, Settings(2));
    ASSERT_TRUE(s.collector);
    Pass first = RunPass(*s.collector);
    Pass second = RunPass(*s.collector);
    EXPECT_EQ(first.log + second.log, "");
    for (size_t i = 0; i < 3; ++i) {
      const std::string id = synthetic[i].id;
      if (c.first_pass_cpu >= 0) {
        EXPECT_EQ(first.Value("container_cpu_usage_percent", id), c.first_pass_cpu);
      } else {
        EXPECT_LT(first.Value("container_cpu_usage_percent", id), 1.0);
      }
      EXPECT_EQ(second.Value("container_cpu_usage_percent", id), kPercent);
      const double cache =
          c.cache_from_stats ? double(enginesim::SampleAt(synthetic[i], 1).memory_cache) : 0;
      EXPECT_EQ(first.Value("container_memory_cache_bytes", id), cache);
    }
  }
}

TEST(MetricsCollectorSelf, OffByDefaultThenEngineHealthAndPassFigures) {
  EngineAndCollector s({.containers = 3}, CollectorConfig{});
  ASSERT_TRUE(s.collector);
  for (const auto& sample : RunPass(*s.collector).samples) {
    EXPECT_FALSE(sample.desc->name().starts_with("brinewatch_"));
  }

  s.collector->Configure(Settings(1, true));
  s.engine->SetFault(Route::kStats, Fault::NotFound().ForContainer(s.Id(1)));
  Pass up = RunPass(*s.collector);
  EXPECT_EQ(up.Value("brinewatch_engine_up"), 1);
  EXPECT_EQ(up.Value("brinewatch_containers_listed"), 3);
  EXPECT_EQ(up.Value("brinewatch_containers_left_out", "error"), 1);
  EXPECT_EQ(up.Value("brinewatch_containers_left_out", "deadline"), 0);
  EXPECT_GT(up.Value("brinewatch_collection_duration_seconds"), 0);

  s.engine->SetFault(Route::kList, Fault::Status(500, R"({"message":"down"})"));
  Pass down = RunPass(*s.collector);
  EXPECT_EQ(down.samples.size(), 5u);
  EXPECT_EQ(down.Value("brinewatch_engine_up"), 0);
  EXPECT_EQ(down.Value("brinewatch_containers_listed"), 0);
}

// promtool, where installed, accepts the exposition with the exporter's own families.
TEST(MetricsCollectorSelf, ValidForPromtool) {
  if (std::system("command -v promtool >/dev/null 2>&1") != 0) GTEST_SKIP() << "no promtool";
  EngineAndCollector s({.containers = 2, .interfaces = 2}, Settings(2, true));
  ASSERT_TRUE(s.collector);
  std::string exposition = s.Exposition();
  ASSERT_THAT(exposition, HasSubstr("# TYPE brinewatch_engine_up gauge\n"));
  s.dir.Write("metrics.txt", exposition);
  std::string command = "promtool check metrics < " + s.dir.File("metrics.txt") + " 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string output;
  char buffer[512];
  while (size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
  EXPECT_EQ(pclose(pipe), 0) << output;
  EXPECT_EQ(output, "");
}

}  // namespace
}  // namespace metrics
