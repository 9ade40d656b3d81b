// Collection passes with the engine section's settings: concurrent stats requests, the scrape's
// deadline, the figures of every engine shape, and the exporter's own gauges.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "collector_fixture.h"
#include "metrics/container_stats.h"
#include "metrics/output_bounds.h"
#include "platform/prom/handler.h"
#include "support/process.h"
#include "support/promtool.h"
#include "test_files.h"
#include "tools/engine-sim/containers.h"

namespace metrics {
namespace {

using enginesim::Fault;
using enginesim::Route;
using metrics_test::CollectorFor;
using metrics_test::EngineAndCollector;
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
  EXPECT_EQ(s.OverlappingPasses(2), std::vector<size_t>(2, 12 * 13));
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

// One pass of the 8 containers of `s` whose deadline comes after one second, and how many
// of them it sampled whole.
std::pair<Pass, size_t> PassCutAtOneSecond(EngineAndCollector& s) {
  const auto started = std::chrono::steady_clock::now();
  Pass pass = RunPass(*s.collector, prom::Pass{started + milliseconds(1000)});
  EXPECT_LT(std::chrono::steady_clock::now() - started, milliseconds(2500));
  size_t sampled = 0;
  for (size_t i = 0; i < 8; ++i) sampled += pass.CountFor(s.Id(i)) == 13;
  return {std::move(pass), sampled};
}

// Stats requests sent several at once on a connection give the figures and the lines of one
// after another, a failed one costing its container alone.
TEST(MetricsCollectorPipeline, SameExpositionAndLinesAsOneAtATime) {
  const enginesim::Options options{.containers = 10, .interfaces = 2};
  CollectorConfig pipelined = Settings(2);
  pipelined.StatsPipeline = 4;
  EngineAndCollector one(options, Settings(1));
  EngineAndCollector four(options, pipelined);
  ASSERT_TRUE(one.collector && four.collector);
  for (EngineAndCollector* s : {&one, &four}) {
    s->engine->SetFault(Route::kStats, Fault::NotFound().ForContainer(s->Id(3)));
  }
  Pass a = RunPass(*one.collector);
  Pass b = RunPass(*four.collector);
  EXPECT_EQ(a.Keys(), b.Keys());
  EXPECT_EQ(a.samples.size(), 9u * (5 + 16));
  EXPECT_THAT(
      b.log, MatchesRegex(kStamp + std::string("Error getting stats for container ") + four.Id(3) +
                          ": Error response from daemon: No such container: " + four.Id(3) + "\n"));
  one.engine->ClearFaults();
  four.engine->ClearFaults();
  EXPECT_EQ(one.Exposition(), four.Exposition());
  // Two workers with five containers each: one connection each, four requests and then one.
  EXPECT_LE(four.engine->Connections(), 2);
}

// A slow answer holds the ones behind it on its connection until the scrape's deadline at most;
// those then count as left out by the deadline.
TEST(MetricsCollectorPipeline, TheDeadlineEndsAPipeline) {
  CollectorConfig pipelined = Settings(1);
  pipelined.StatsPipeline = 8;
  EngineAndCollector s({.containers = 8, .stats_delay = milliseconds(300)}, pipelined);
  ASSERT_TRUE(s.collector);
  auto [pass, sampled] = PassCutAtOneSecond(s);
  EXPECT_GE(sampled, 1u);
  EXPECT_LE(sampled, 4u);
  EXPECT_THAT(pass.log, MatchesRegex(kStamp + std::string("Scrape deadline reached: ") +
                                     std::to_string(8 - sampled) + " of 8 containers left out\n"));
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

// Docker answers the stats request of a restarting container, which it lists with the running
// ones, with an empty reply: the container is left out with one line, as when its request fails,
// and counted among those left out by error; the next pass serves it again.
TEST(MetricsCollectorSelf, AnEmptyStatsReplyLeavesTheContainerOut) {
  CollectorConfig config = Settings(2, true);
  config.Containers.Families.set(static_cast<size_t>(Group::kCpu));
  EngineAndCollector s({.containers = 3}, config);
  ASSERT_TRUE(s.collector);
  s.engine->SetFault(
      Route::kStats,
      Fault::Status(200, metrics_test::EngineSample("docker-26/09-stats-restarting-v1.45.body"))
          .ForContainer(s.Id(1))
          .Times(1));
  Pass restarting = RunPass(*s.collector);
  EXPECT_THAT(restarting.log, MatchesRegex(kStamp + std::string("[^\n]*\n")));  // one line
  EXPECT_THAT(restarting.log, HasSubstr(" Error getting stats for container " + s.Id(1) + ": " +
                                        kEmptyStatsReply + "\n"));
  EXPECT_EQ(restarting.CountFor(s.Id(1)), 0u);
  EXPECT_EQ(restarting.CountFor(s.Id(0)), 13u + 3);
  EXPECT_EQ(restarting.Value("brinewatch_containers_left_out", "error"), 1);

  Pass running = RunPass(*s.collector);
  EXPECT_EQ(running.log, "");
  EXPECT_EQ(running.CountFor(s.Id(1)), 13u + 3);
  EXPECT_EQ(running.Value("brinewatch_containers_left_out", "error"), 0);
}

// Polls `done` for up to five seconds.
bool Eventually(const std::function<bool()>& done) {
  for (int i = 0; i < 500 && !done(); ++i) std::this_thread::sleep_for(milliseconds(10));
  return done();
}

TEST(MetricsCollectorDeadline, LeavesOutWhatWasNotSampledAndCancelsTheRest) {
  EngineAndCollector s({.containers = 8, .stats_delay = milliseconds(400)}, Settings(2, true));
  ASSERT_TRUE(s.collector);
  auto [pass, sampled] = PassCutAtOneSecond(s);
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

// A deadline that admits half of the containers: each pass begins with those the pass before
// left out, so over any two passes in a row every container is sampled, and from the second cut
// in a row the log line says how many passes in a row were cut.
TEST(MetricsCollectorDeadline, CutsRotateOverTheContainers) {
  EngineAndCollector s({.containers = 4, .stats_delay = milliseconds(500)}, Settings(2));
  ASSERT_TRUE(s.collector);
  std::vector<std::set<std::string>> sampled;
  std::vector<std::string> logs;
  for (int p = 0; p < 3; ++p) {
    Pass pass =
        RunPass(*s.collector, prom::Pass{std::chrono::steady_clock::now() + milliseconds(750)});
    std::set<std::string> ids;
    for (size_t i = 0; i < 4; ++i) {
      if (pass.CountFor(s.Id(i)) > 0) ids.insert(s.Id(i));
    }
    ASSERT_FALSE(ids.empty());
    ASSERT_LT(ids.size(), 4u);
    sampled.push_back(ids);
    logs.push_back(pass.log);
  }
  for (size_t p = 1; p < sampled.size(); ++p) {
    std::set<std::string> both = sampled[p - 1];
    both.insert(sampled[p].begin(), sampled[p].end());
    EXPECT_EQ(both.size(), 4u) << "passes " << p - 1 << " and " << p;
  }
  const std::string kCut =
      kStamp + std::string("Scrape deadline reached: [123] of 4 containers left out");
  EXPECT_THAT(logs[0], MatchesRegex(kCut + "\n"));
  EXPECT_THAT(logs[1], MatchesRegex(kCut + " \\(cut short in 2 passes in a row\\)\n"));
  EXPECT_THAT(logs[2], MatchesRegex(kCut + " \\(cut short in 3 passes in a row\\)\n"));

  // A pass that is not cut ends the row.
  EXPECT_EQ(RunPass(*s.collector).log, "");
  Pass cut =
      RunPass(*s.collector, prom::Pass{std::chrono::steady_clock::now() + milliseconds(750)});
  EXPECT_THAT(cut.log, MatchesRegex(kCut + "\n"));
}

TEST(MetricsCollectorDeadline, WithoutDeadlineNothingChanges) {
  EngineAndCollector s({.containers = 3, .stats_delay = milliseconds(50)}, Settings(1));
  ASSERT_TRUE(s.collector);
  Pass pass = RunPass(*s.collector, prom::Pass{});
  EXPECT_EQ(pass.samples.size(), 3u * 13);
  EXPECT_EQ(pass.log, "");
  EXPECT_EQ(s.engine->StatsAbandoned(), 0);
}

CollectorConfig OneShot(OneShotStats mode) {
  CollectorConfig config = Settings(2);
  config.OneShot = mode;
  return config;
}

// Over three passes every shape gives the known rate once it can; a reply with no previous
// sample of its own gives no CPU figure in the container's first pass, never a figure against
// the wrong base. podman's host time leaves out the idle time (the simulated host is 35 % busy),
// so Docker's formula would read 214 % there.
TEST(MetricsCollectorFigures, CpuAndCacheAtTheKnownRateOnEveryShape) {
  constexpr double kPercent = 37.5;
  struct Case {
    std::string name;
    enginesim::Options options;
    CollectorConfig settings;
    bool first_pass_cpu;    // the first pass has a CPU figure
    bool cache_from_stats;  // the cache figure is the engine's page cache
    bool one_shot_asked;    // the stats requests ask for one-shot answers
  };
  const std::vector<Case> cases = {
      {"docker cgroup v1",
       {.containers = 3, .cpu_percent = kPercent},
       Settings(2),
       true,
       true,
       false},
      {"docker cgroup v2",
       {.containers = 3, .cgroup = 2, .cpu_percent = kPercent},
       Settings(2),
       true,
       true,
       false},
      {"podman",
       {.containers = 3, .podman_style = true, .cpu_percent = kPercent},
       Settings(2),
       false,
       false,
       false},
      {"docker one-shot",
       {.containers = 3, .cpu_percent = kPercent},
       OneShot(OneShotStats::kOn),
       false,
       true,
       true},
      {"docker 26 one-shot without names",
       {.containers = 3, .api_version = "1.45", .cpu_percent = kPercent},
       OneShot(OneShotStats::kAuto),
       false,
       true,
       true},
      {"auto on an engine without one-shot",
       {.containers = 3, .api_version = "1.40", .cpu_percent = kPercent},
       OneShot(OneShotStats::kAuto),
       true,
       true,
       false},
      {"auto on podman",
       {.containers = 3, .podman_style = true, .cpu_percent = kPercent},
       OneShot(OneShotStats::kAuto),
       false,
       false,
       false},
      // Docker below API 1.41 ignores the parameter and sends both samples.
      {"one-shot asked of an engine without it",
       {.containers = 3, .api_version = "1.40", .cpu_percent = kPercent},
       OneShot(OneShotStats::kOn),
       true,
       true,
       true},
  };
  const auto synthetic = enginesim::MakeContainers(3, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EngineAndCollector s(c.options, c.settings);
    ASSERT_TRUE(s.collector);
    std::vector<Pass> passes;
    for (int i = 0; i < 3; ++i) passes.push_back(RunPass(*s.collector));
    for (const Pass& pass : passes) EXPECT_EQ(pass.log, "");
    for (size_t i = 0; i < 3; ++i) {
      const std::string id = synthetic[i].id;
      EXPECT_EQ(passes[0].CountFor(id), c.first_pass_cpu ? 13u : 12u);
      if (c.first_pass_cpu) {
        EXPECT_EQ(passes[0].Value("container_cpu_usage_percent", id), kPercent);
      }
      for (size_t p = 1; p < passes.size(); ++p) {
        EXPECT_DOUBLE_EQ(passes[p].Value("container_cpu_usage_percent", id), kPercent) << p;
      }
      const double cache =
          c.cache_from_stats ? double(enginesim::SampleAt(synthetic[i], 1).memory_cache) : 0;
      EXPECT_EQ(passes[0].Value("container_memory_cache_bytes", id), cache);
    }
    EXPECT_EQ(s.engine->LastRequest().target.ends_with("?stream=0&one-shot=1"), c.one_shot_asked)
        << s.engine->LastRequest().target;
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
  EXPECT_EQ(up.Value("brinewatch_containers_watched"), 3);
  EXPECT_EQ(up.Value("brinewatch_containers_left_out", "error"), 1);
  EXPECT_EQ(up.Value("brinewatch_containers_left_out", "deadline"), 0);
  EXPECT_GT(up.Value("brinewatch_collection_duration_seconds"), 0);

  s.engine->SetFault(Route::kList, Fault::Status(500, R"({"message":"down"})"));
  Pass down = RunPass(*s.collector);
  EXPECT_EQ(down.samples.size(), 6u);
  EXPECT_EQ(down.Value("brinewatch_engine_up"), 0);
  EXPECT_EQ(down.Value("brinewatch_containers_listed"), 0);
  EXPECT_EQ(down.Value("brinewatch_containers_watched"), 0);
}

// Overlapping passes draw their stats requests from one bounded set of threads: ten passes at
// a concurrency of 8 have no more than 10 + StatsThreadsFor(8, 0) requests in flight, not 80,
// and every pass samples every container.
TEST(MetricsCollectorConcurrency, OverlappingPassesShareTheStatsThreads) {
  EngineAndCollector s({.containers = 16, .stats_delay = milliseconds(40)}, Settings(8));
  ASSERT_TRUE(s.collector);
  EXPECT_EQ(s.OverlappingPasses(10), std::vector<size_t>(10, 16 * 13));
  EXPECT_LE(s.engine->MaxStatsInFlight(), static_cast<int>(10 + StatsThreadsFor(8, 0)));
  EXPECT_GE(s.engine->MaxStatsInFlight(), 8);
}

TEST(MetricsCollectorConcurrency, StatsThreadsRule) {
  struct Case {
    int64_t concurrency, scrapes;
    size_t threads;
  };
  for (const Case& c :
       {Case{1, 0, 0}, Case{1, 50, 0}, Case{8, 0, 14}, Case{8, 4, 28}, Case{50, 0, 98},
        Case{50, 50, 128}, Case{256, 0, 255}, Case{256, 4, 255}, Case{4, int64_t{1} << 62, 128}}) {
    EXPECT_EQ(StatsThreadsFor(c.concurrency, c.scrapes), c.threads)
        << c.concurrency << " requests, " << c.scrapes << " scrapes";
  }
}

// Engines collected together share the threads: every pass but the scrape's own and every
// request beyond each pass's first, bounded as for one engine.
TEST(MetricsCollectorConcurrency, SharedStatsThreadsRule) {
  struct Case {
    std::vector<int64_t> concurrency;
    int64_t scrapes;
    size_t threads;
  };
  const std::vector<Case> cases = {
      {{}, 0, 0},
      {{1, 1}, 0, 2},
      {std::vector<int64_t>(16, 1), 0, 30},
      {std::vector<int64_t>(16, 1), 4, 60},
      {std::vector<int64_t>(16, 10), 50, 128},
      {{256, 10}, 2, 255},
      {std::vector<int64_t>(256, 256), int64_t{1} << 62, 255},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SharedStatsThreadsFor(c.concurrency, c.scrapes), c.threads)
        << c.concurrency.size() << " engines, " << c.scrapes << " scrapes";
  }
}

// What the engine sends into the exposition is bounded: a container whose ID, name or an
// interface name is longer than a label value may be, or that has more interfaces than are
// exported, is left out with one line naming it; a container at the bounds is exported.
TEST(MetricsCollectorBounds, ContainersBeyondTheOutputBoundsAreLeftOut) {
  const std::string long_interface(kMaxLabelValueBytes + 1, 'i');
  struct Case {
    std::string name;
    enginesim::Options options;
    std::string stats_body;  // for every container instead of the engine's own, when set
    std::string why;         // "" when exported
  };
  const std::vector<Case> cases = {
      {"name at the bound", {.containers = 2, .name_bytes = kMaxLabelValueBytes + 1}, "", ""},
      {"name beyond the bound",
       {.containers = 2, .name_bytes = kMaxLabelValueBytes + 2},
       "",
       "name of 4097 bytes is longer than the 4096 bytes of a label value"},
      {"interfaces at the bound", {.containers = 2, .interfaces = int(kMaxInterfaces)}, "", ""},
      {"interfaces beyond the bound",
       {.containers = 2, .interfaces = int(kMaxInterfaces) + 1},
       "",
       "1025 network interfaces are more than the 1024 exported"},
      {"interface name beyond the bound",
       {.containers = 2},
       R"({"networks":{"eth0":{},")" + long_interface + R"(":{}}})",
       "interface name of 4097 bytes is longer than the 4096 bytes of a label value"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EngineAndCollector s(c.options, Settings(2));
    ASSERT_TRUE(s.collector);
    if (!c.stats_body.empty()) s.engine->SetFault(Route::kStats, Fault::Status(200, c.stats_body));
    Pass pass = RunPass(*s.collector);
    if (c.why.empty()) {
      EXPECT_EQ(pass.log, "");
      EXPECT_EQ(pass.samples.size(), 2 * (5 + 8 * size_t(c.options.interfaces)));
      continue;
    }
    EXPECT_EQ(pass.samples.size(), 0u);
    for (size_t i = 0; i < 2; ++i) {
      EXPECT_THAT(pass.log,
                  HasSubstr(" Error exporting container " + s.Id(i) + ": " + c.why + "\n"));
    }
    EXPECT_EQ(std::count(pass.log.begin(), pass.log.end(), '\n'), 2) << pass.log;
  }
}

// With coalesce_scrapes, a scrape that arrives while a pass runs gets that pass's samples and
// costs the engine nothing; one whose deadline comes first gets nothing and says so. Without
// it, every scrape runs its own pass.
TEST(MetricsCollectorCoalescing, ScrapesDuringAPassTakeItsSamples) {
  for (bool coalesce : {false, true}) {
    SCOPED_TRACE(coalesce);
    CollectorConfig settings = Settings(2, true);
    settings.CoalesceScrapes = coalesce;
    EngineAndCollector s({.containers = 4, .stats_delay = milliseconds(150)}, settings);
    ASSERT_TRUE(s.collector);
    RunPass(*s.collector);  // the first pass pings; the next ones only list and sample
    s.engine->ResetCounters();
    std::vector<std::vector<prom::ConstMetric>> samples(3);
    ::testing::internal::CaptureStderr();
    std::vector<std::thread> scrapes;
    for (size_t i = 0; i < samples.size(); ++i) {
      scrapes.emplace_back([&, i] {
        // The first leads; the others arrive while it lists and samples.
        std::this_thread::sleep_for(milliseconds(i == 0 ? 0 : 100));
        metrics_test::RecordingSink sink;
        s.collector->Collect(sink, prom::Pass{});
        samples[i] = sink.Samples();
      });
    }
    for (auto& t : scrapes) t.join();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(s.engine->ListRequests(), coalesce ? 1 : 3);
    EXPECT_EQ(s.engine->StatsRequests(), coalesce ? 4 : 12);
    for (const auto& pass : samples) {
      EXPECT_EQ(pass.size(), 4u * 13 + 6);  // the containers and the exporter's own gauges
    }
    if (!coalesce) continue;

    std::thread leader([&] {
      metrics_test::RecordingSink sink;
      s.collector->Collect(sink, prom::Pass{});
    });
    std::this_thread::sleep_for(milliseconds(50));
    Pass late =
        RunPass(*s.collector, prom::Pass{std::chrono::steady_clock::now() + milliseconds(50)});
    leader.join();
    EXPECT_EQ(late.samples.size(), 0u);
    EXPECT_THAT(late.log,
                MatchesRegex(kStamp + std::string("Scrape deadline reached: the collection "
                                                  "pass it joined had not ended\n")));
  }
}

// promtool, where installed, accepts the exposition with the exporter's own families.
TEST(MetricsCollectorSelf, ValidForPromtool) {
  if (!testing_support::Installed("promtool")) GTEST_SKIP() << "no promtool";
  EngineAndCollector s({.containers = 2, .interfaces = 2}, Settings(2, true));
  ASSERT_TRUE(s.collector);
  std::string exposition = s.Exposition();
  ASSERT_THAT(exposition, HasSubstr("# TYPE brinewatch_engine_up gauge\n"));
  auto [status, output] = testing_support::PromtoolCheckMetrics(s.dir, exposition);
  EXPECT_EQ(status, 0) << output;
  EXPECT_EQ(output, "");
}

}  // namespace
}  // namespace metrics
