// The synthetic containers' counters and the stats bodies built from them, without sockets.
#include "tools/engine-sim/containers.h"

#include <gtest/gtest.h>
#include <simdjson.h>

#include <set>

namespace enginesim_test {
namespace {

using namespace enginesim;

TEST(EngineSimContainersTest, IdsAndNamesLookLikeAnEngines) {
  const auto a = MakeContainers(300, 0);
  const auto b = MakeContainers(300, 1);
  std::set<std::string> ids;
  for (const auto& c : a) {
    ASSERT_EQ(c.id.size(), 64u);
    EXPECT_EQ(c.id.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(c.name, "/sim-" + std::to_string(c.index + 1));
    ids.insert(c.id);
  }
  for (const auto& c : b) ids.insert(c.id);
  EXPECT_EQ(ids.size(), 600u);  // unique, also across generations
}

// Counters only grow; the CPU use stays a plausible 1-15 % of one CPU; memory stays below the
// limit.
TEST(EngineSimContainersTest, CountersMoveLikeRealOnes) {
  for (const auto& c : MakeContainers(40, 0)) {
    SCOPED_TRACE(c.index);
    for (std::uint64_t tick = 1; tick < 60; ++tick) {
      const CounterSample prev = SampleAt(c, tick - 1);
      const CounterSample now = SampleAt(c, tick);
      ASSERT_GT(now.total_usage, prev.total_usage);
      ASSERT_EQ(now.system_cpu_usage - prev.system_cpu_usage, 2'000'000'000u);
      ASSERT_EQ(now.system_busy_usage - prev.system_busy_usage, kHostBusyPerSample);
      ASSERT_EQ(now.percpu[0] + now.percpu[1], now.total_usage);
      const double percent = double(now.total_usage - prev.total_usage) /
                             double(now.system_cpu_usage - prev.system_cpu_usage) * kCpus * 100;
      ASSERT_GE(percent, 1.0);
      ASSERT_LE(percent, 15.0);
      ASSERT_LT(now.memory_usage, now.memory_limit);
      ASSERT_LT(now.memory_cache, now.memory_usage);
      ASSERT_GE(now.interfaces[0].rx_bytes, prev.interfaces[0].rx_bytes);
      ASSERT_GT(now.interfaces[0].tx_packets, prev.interfaces[0].tx_packets);
    }
  }
}

// With a rate, every container's CPU time grows by exactly that much per sample.
TEST(EngineSimContainersTest, CpuCounterAtAKnownRate) {
  const CpuRate rate = CpuRateOfPercent(37.5);
  ASSERT_EQ(*rate, 375'000'000u);
  for (const auto& c : MakeContainers(12, 0)) {
    for (std::uint64_t tick = 1; tick < 20; ++tick) {
      ASSERT_EQ(SampleAt(c, tick, rate).total_usage - SampleAt(c, tick - 1, rate).total_usage,
                *rate);
    }
  }
}

// Docker on a cgroup v2 host: the CPU count is "online_cpus", the page cache is "file".
TEST(EngineSimContainersTest, CgroupV2StatsBody) {
  const auto c = MakeContainers(3, 0).back();
  HostTraits host;
  host.cgroup = 2;
  std::string body;
  AppendStatsBody(body, c, 7, StatsShape{}, WallClock::now(), host);
  simdjson::dom::parser parser;
  simdjson::dom::element doc;
  ASSERT_EQ(parser.parse(body).get(doc), simdjson::SUCCESS) << body;
  const CounterSample now = SampleAt(c, 7);
  EXPECT_EQ(std::uint64_t(doc["cpu_stats"]["online_cpus"]), 2u);
  EXPECT_EQ(std::uint64_t(doc["cpu_stats"]["cpu_usage"]["total_usage"]), now.total_usage);
  EXPECT_EQ(doc["cpu_stats"]["cpu_usage"]["percpu_usage"].error(), simdjson::NO_SUCH_FIELD);
  EXPECT_EQ(doc["precpu_stats"]["cpu_usage"]["percpu_usage"].error(), simdjson::NO_SUCH_FIELD);
  EXPECT_EQ(std::uint64_t(doc["memory_stats"]["stats"]["file"]), now.memory_cache);
  EXPECT_EQ(std::uint64_t(doc["memory_stats"]["stats"]["anon"]),
            now.memory_usage - now.memory_cache);
  EXPECT_EQ(doc["memory_stats"]["stats"]["cache"].error(), simdjson::NO_SUCH_FIELD);
  EXPECT_EQ(doc["memory_stats"]["max_usage"].error(), simdjson::NO_SUCH_FIELD);
}

struct ShapeCase {
  std::string name;
  StatsShape shape;
  std::vector<std::string> interfaces;  // the members of "networks"; none: no "networks"
  bool has_cache;
  bool previous_filled;
  bool named = true;  // "name" and "id" present
};

TEST(EngineSimContainersTest, StatsBodiesHaveTheShapeOfEachEngine) {
  const std::vector<ShapeCase> cases = {
      {"docker", {Style::kDocker, 1, false}, {"eth0"}, true, true},
      {"docker none", {Style::kDocker, 0, false}, {}, true, true},
      {"docker two", {Style::kDocker, 2, false}, {"eth0", "eth1"}, true, true},
      {"docker one-shot", {Style::kDocker, 1, true}, {"eth0"}, true, false},
      {"docker 26 one-shot", {Style::kDocker, 1, true, true}, {"eth0"}, true, false, false},
      {"docker 26 two samples", {Style::kDocker, 1, false, true}, {"eth0"}, true, true},
      {"podman", {Style::kPodman, 2, false}, {"network"}, false, false},
      {"podman none", {Style::kPodman, 0, false}, {"network"}, false, false},
  };
  const auto c = MakeContainers(1000, 0).back();
  simdjson::dom::parser parser;
  for (const ShapeCase& k : cases) {
    SCOPED_TRACE(k.name);
    std::string body;
    const WallClock::time_point read = WallClock::time_point(std::chrono::seconds(1797364478));
    AppendStatsBody(body, c, 7, k.shape, read);
    EXPECT_LT(body.size(), 2600u);
    simdjson::dom::element doc;
    ASSERT_EQ(parser.parse(body).get(doc), simdjson::SUCCESS) << body;

    const CounterSample now = SampleAt(c, 7);
    EXPECT_EQ(std::uint64_t(doc["cpu_stats"]["cpu_usage"]["total_usage"]), now.total_usage);
    EXPECT_EQ(doc["cpu_stats"]["cpu_usage"]["percpu_usage"].get_array().size(), 2u);
    EXPECT_EQ(std::uint64_t(doc["memory_stats"]["limit"]), now.memory_limit);
    const std::uint64_t previous = doc["precpu_stats"]["cpu_usage"]["total_usage"];
    EXPECT_EQ(previous, k.previous_filled ? SampleAt(c, 6).total_usage : 0u);
    EXPECT_EQ(doc["precpu_stats"]["system_cpu_usage"].error() == simdjson::SUCCESS,
              k.previous_filled);
    // podman's host time leaves out the idle time; Docker's is all of it.
    EXPECT_EQ(std::uint64_t(doc["cpu_stats"]["system_cpu_usage"]),
              k.shape.style == Style::kPodman ? now.system_busy_usage : now.system_cpu_usage);
    EXPECT_EQ(std::string_view(doc["read"]), "2026-12-15T19:54:38Z");
    EXPECT_EQ(std::string_view(doc["preread"]),
              k.previous_filled ? "2026-12-15T19:54:37Z" : "0001-01-01T00:00:00Z");
    EXPECT_EQ(doc["id"].error() == simdjson::SUCCESS || doc["Id"].error() == simdjson::SUCCESS,
              k.named);
    EXPECT_EQ(doc["name"].error() == simdjson::SUCCESS, k.named);
    simdjson::dom::element cache;
    EXPECT_EQ(doc["memory_stats"]["stats"]["cache"].get(cache) == simdjson::SUCCESS, k.has_cache);
    if (k.has_cache) {
      EXPECT_EQ(std::uint64_t(cache), now.memory_cache);
    }

    std::vector<std::string> names;
    simdjson::dom::object networks;
    if (doc["networks"].get(networks) == simdjson::SUCCESS) {
      for (auto field : networks) names.emplace_back(field.key);
    }
    EXPECT_EQ(names, k.interfaces);
  }
}

TEST(EngineSimContainersTest, TimestampsAreWrittenLikeTheEngines) {
  const auto t =
      WallClock::time_point(std::chrono::seconds(1797364478)) + std::chrono::nanoseconds(98749780);
  EXPECT_EQ(Rfc3339Nano(t), "2026-12-15T19:54:38.09874978Z");
  EXPECT_EQ(Rfc3339Nano(WallClock::time_point(std::chrono::seconds(1797364478))),
            "2026-12-15T19:54:38Z");
}

}  // namespace
}  // namespace enginesim_test
