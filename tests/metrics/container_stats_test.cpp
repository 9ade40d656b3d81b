#include "metrics/container_stats.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "test_files.h"

namespace metrics {
namespace {

using metrics_test::EngineSample;
using ::testing::HasSubstr;

constexpr double kInf = std::numeric_limits<double>::infinity();
// No CPU figure: nothing to compare the sample with.
constexpr std::nullopt_t kNoFigure = std::nullopt;

// A stats body from its parts, so each case shows only what it is about.
std::string StatsBody(const std::string& cpu, const std::string& precpu,
                      const std::string& memory = R"({"usage":50,"limit":100})",
                      const std::string& networks = "") {
  std::string body =
      R"({"cpu_stats":)" + cpu + R"(,"precpu_stats":)" + precpu + R"(,"memory_stats":)" + memory;
  if (!networks.empty()) body += R"(,"networks":)" + networks;
  return body + "}";
}

std::string Cpu(const std::string& total, const std::string& system,
                const std::string& percpu = "[1,2]") {
  return R"({"cpu_usage":{"total_usage":)" + total + R"(,"percpu_usage":)" + percpu +
         R"(},"system_cpu_usage":)" + system + "}";
}

struct FigureCase {
  std::string name;
  std::string body;
  std::optional<double> cpu;
  double memory_percent;
  double cache = 0;
};

TEST(MetricsStats, FiguresFromCounters) {
  const std::string kIface = R"({"rx_bytes":1})";
  const std::vector<FigureCase> cases = {
      {"cpu share times cpus", StatsBody(Cpu("300", "2000"), Cpu("100", "1000")), 40, 50},
      {"no percpu entries", StatsBody(Cpu("300", "2000", "[]"), Cpu("100", "1000")), 0, 50},
      {"percpu absent",
       StatsBody(R"({"cpu_usage":{"total_usage":300},"system_cpu_usage":2000})",
                 Cpu("100", "1000")),
       0, 50},
      {"equal cpu counters", StatsBody(Cpu("100", "2000"), Cpu("100", "1000")), 0, 50},
      {"equal system counters", StatsBody(Cpu("300", "1000"), Cpu("100", "1000")), 0, 50},
      // A restarted container: its counters start again below the previous sample.
      {"container counter went back", StatsBody(Cpu("100", "2000"), Cpu("300", "1000")), 0, 50},
      {"host counter went back", StatsBody(Cpu("300", "1000"), Cpu("100", "2000")), 0, 50},
      // Without a previous sample the counters would give the average since the container
      // started, against the host's time since it booted: no figure rather than that.
      {"no precpu sample", StatsBody(Cpu("300", "2000"), "{}"), kNoFigure, 50},
      {"precpu null", StatsBody(Cpu("300", "2000"), "null"), kNoFigure, 50},
      {"precpu without host time", StatsBody(Cpu("300", "2000"), Cpu("100", "0")), kNoFigure, 50},
      {"largest counters",
       StatsBody(Cpu("18446744073709551615", "18446744073709551615"), Cpu("0", "1")), 200, 50},
      {"zero limit with usage", StatsBody(Cpu("0", "0"), "{}", R"({"usage":5,"limit":0})"),
       kNoFigure, kInf},
      {"no limit with usage", StatsBody(Cpu("0", "0"), "{}", R"({"usage":5})"), kNoFigure, kInf},
      {"cache counted",
       StatsBody(Cpu("0", "0"), "{}", R"({"usage":1,"limit":4,"stats":{"cache":7}})"), kNoFigure,
       25, 7},
      {"no cache member",
       StatsBody(Cpu("0", "0"), "{}", R"({"usage":1,"limit":4,"stats":{"rss":7}})"), kNoFigure, 25,
       0},
      // cgroup v2: no per-CPU list, the CPU count is "online_cpus".
      {"online cpus without percpu",
       StatsBody(R"({"cpu_usage":{"total_usage":300},"system_cpu_usage":2000,"online_cpus":4})",
                 Cpu("100", "1000")),
       80, 50},
      {"percpu entries win over online cpus",
       StatsBody(R"({"cpu_usage":{"total_usage":300,"percpu_usage":[1]},"system_cpu_usage":2000,)"
                 R"("online_cpus":4})",
                 Cpu("100", "1000")),
       20, 50},
      {"online cpus zero without percpu",
       StatsBody(R"({"cpu_usage":{"total_usage":300},"system_cpu_usage":2000,"online_cpus":0})",
                 Cpu("100", "1000")),
       0, 50},
      // cgroup v2: the page cache is "file".
      {"file when no cache",
       StatsBody(Cpu("0", "0"), "{}",
                 R"({"usage":1,"limit":4,"stats":{"anon":3,"file":9,"inactive_file":2}})"),
       kNoFigure, 25, 9},
      {"cache wins over file",
       StatsBody(Cpu("0", "0"), "{}", R"({"usage":1,"limit":4,"stats":{"file":9,"cache":7}})"),
       kNoFigure, 25, 7},
      {"repeated member, last wins",
       R"({"memory_stats":{"usage":1,"limit":2},"memory_stats":{"usage":1,"limit":4}})", kNoFigure,
       25},
  };
  for (const FigureCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto counters = DecodeContainerStats(c.body);
    ASSERT_TRUE(counters) << counters.error().message();
    ContainerMetrics record = ContainerMetricsFrom(*counters, "id", "name");
    EXPECT_EQ(record.CPUUsage, c.cpu);
    EXPECT_EQ(record.MemoryUsage, c.memory_percent);
    EXPECT_EQ(record.MemoryCache, c.cache);
  }
}

// A reply without a previous sample of its own (podman, Docker's one-shot answer) takes the
// container's sample of an earlier pass, when there is one taken before the current sample in
// the same run of the container. Docker's host time counts every CPU; podman's leaves out the
// idle time, so its figure is the CPU time against the time between the samples' "read" times.
TEST(MetricsStats, PreviousSampleOfAnEarlierPass) {
  constexpr int64_t kRead = 1798922536'000000000;  // "2027-01-02T20:42:16Z"
  const CpuCounters earlier{.total_usage = 100,
                            .percpu_entries = 2,
                            .system_usage = 1000,
                            .read_ns = kRead - 2'000'000'000};
  const CpuCounters later{.total_usage = 100, .percpu_entries = 2, .system_usage = 5000};
  const CpuCounters other_run{.total_usage = 900, .percpu_entries = 2, .system_usage = 1000};
  const std::string podman_reply =
      R"({"read":"2027-01-02T20:42:16Z","preread":"0001-01-01T00:00:00Z","cpu_stats":)"
      R"({"cpu_usage":{"total_usage":1500000100,"percpu_usage":[1,2]},"system_cpu_usage":1300},)"
      R"("precpu_stats":{"cpu_usage":{"total_usage":0}}})";
  struct Case {
    std::string name;
    std::string body;
    std::optional<CpuCounters> previous;
    HostCpuTime host;
    std::optional<double> cpu;
  };
  const std::vector<Case> cases = {
      {"first sample", StatsBody(Cpu("300", "2000"), "{}"), std::nullopt, HostCpuTime::kAll,
       kNoFigure},
      {"previous pass", StatsBody(Cpu("300", "2000"), "{}"), earlier, HostCpuTime::kAll, 40},
      {"previous pass newer than the reply", StatsBody(Cpu("300", "2000"), "{}"), later,
       HostCpuTime::kAll, kNoFigure},
      {"restarted since the previous pass", StatsBody(Cpu("300", "2000"), "{}"), other_run,
       HostCpuTime::kAll, kNoFigure},
      {"reply's own previous sample wins", StatsBody(Cpu("300", "2000"), Cpu("200", "1000")),
       earlier, HostCpuTime::kAll, 20},
      // 1.5 CPU-s in 2 s; against podman's 300 ns of busy host time it would read 10^9 %.
      {"podman: over the time between the reads", podman_reply, earlier, HostCpuTime::kNonIdle, 75},
      {"podman: first sample", podman_reply, std::nullopt, HostCpuTime::kNonIdle, kNoFigure},
      {"podman: previous sample without a time", podman_reply,
       CpuCounters{.total_usage = 100, .system_usage = 1000}, HostCpuTime::kNonIdle, kNoFigure},
      {"podman: reply without a time", StatsBody(Cpu("300", "2000"), "{}"), earlier,
       HostCpuTime::kNonIdle, kNoFigure},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto counters = DecodeContainerStats(c.body);
    ASSERT_TRUE(counters) << counters.error().message();
    ContainerMetrics record =
        ContainerMetricsFrom(WithPreviousSample(*counters, c.previous), "id", "name", c.host);
    EXPECT_EQ(record.CPUUsage, c.cpu);
  }
}

TEST(MetricsStats, ZeroUsageOverZeroLimitIsNaN) {
  auto counters = DecodeContainerStats(R"({"memory_stats":{}})");
  ASSERT_TRUE(counters);
  ContainerMetrics record = ContainerMetricsFrom(*counters, "id", "name");
  EXPECT_TRUE(std::isnan(record.MemoryUsage));
  EXPECT_EQ(record.MemoryBytes, 0);
  EXPECT_EQ(record.MemoryLimit, 0);
}

TEST(MetricsStats, NetworkCountersByName) {
  auto counters = DecodeContainerStats(
      R"({"networks":{"eth0":{"rx_bytes":1,"rx_packets":2,"rx_errors":3,"rx_dropped":4,)"
      R"("tx_bytes":5,"tx_packets":6,"tx_errors":7,"tx_dropped":8},"eth1":null}})");
  ASSERT_TRUE(counters) << counters.error().message();
  ContainerMetrics record = ContainerMetricsFrom(*counters, "id", "name");
  ASSERT_EQ(record.NetworkStats.size(), 2u);
  EXPECT_EQ(record.NetworkStats.at("eth0"), (NetworkStats{1, 4, 3, 2, 5, 8, 7, 6}));
  EXPECT_EQ(record.NetworkStats.at("eth1"), NetworkStats{});
}

TEST(MetricsStats, StrictCounters) {
  struct Case {
    std::string name;
    std::string body;
    bool ok;
  };
  const std::vector<Case> cases = {
      {"null counter reads 0", R"({"memory_stats":{"usage":null}})", true},
      {"null object", R"({"cpu_stats":null,"networks":null})", true},
      {"top-level null", "null", true},
      {"unused members of any type", R"({"read":5,"online_cpus":"x","blkio_stats":[1]})", true},
      {"fraction", R"({"memory_stats":{"usage":1.5}})", false},
      {"integral fraction", R"({"memory_stats":{"usage":1.0}})", false},
      {"exponent", R"({"memory_stats":{"usage":1e3}})", false},
      {"negative", R"({"memory_stats":{"usage":-1}})", false},
      {"above 2^64-1", R"({"memory_stats":{"limit":18446744073709551616}})", false},
      {"string counter", R"({"cpu_stats":{"system_cpu_usage":"1"}})", false},
      {"bool counter", R"({"networks":{"eth0":{"tx_bytes":true}}})", false},
      {"percpu entry not a counter", R"({"cpu_stats":{"cpu_usage":{"percpu_usage":[1,-2]}}})",
       false},
      {"percpu not an array", R"({"cpu_stats":{"cpu_usage":{"percpu_usage":{}}}})", false},
      {"any stats member not a counter", R"({"memory_stats":{"stats":{"rss":"x"}}})", false},
      {"object expected", R"({"memory_stats":[]})", false},
      {"top-level array", "[]", false},
      {"empty body", "", false},
      {"truncated body", R"({"memory_stats":{"usage":1)", false},
      {"not JSON", "Internal Server Error", false},
  };
  for (const Case& c : cases) {
    auto counters = DecodeContainerStats(c.body);
    EXPECT_EQ(counters.ok(), c.ok)
        << c.name << ": " << (counters ? "" : counters.error().message());
  }
}

TEST(MetricsStats, ErrorNamesTheMember) {
  auto counters = DecodeContainerStats(R"({"memory_stats":{"usage":2.5}})");
  ASSERT_FALSE(counters);
  EXPECT_THAT(counters.error().message(), HasSubstr("\"usage\""));
  EXPECT_EQ(
      DecodeContainerStats(R"({"cpu_stats":{"cpu_usage":{"percpu_usage":{}}}})").error().message(),
      R"(cannot read object into "percpu_usage": not an array)");
}

TEST(MetricsStats, InvalidUtf8InterfaceNameIsReplaced) {
  auto counters = DecodeContainerStats(
      "{\"networks\":{\"et\xff"
      "0\":{\"rx_bytes\":3}}}");
  ASSERT_TRUE(counters) << counters.error().message();
  ASSERT_EQ(counters->networks.size(), 1u);
  EXPECT_EQ(counters->networks[0].first,
            "et\xEF\xBF\xBD"
            "0");
}

struct RecordedCase {
  std::string file;
  std::optional<double> cpu;
  double memory_bytes;
  double memory_limit;
  double memory_percent;
  double cache;
  std::vector<std::string> interfaces;
};

TEST(MetricsStats, RecordedEngineReplies) {
  const std::vector<RecordedCase> cases = {
      // Equal CPU counters over the last tick: an idle container.
      {"docker-20.10/15-stats-bw-peer-1-v1.41.body",
       0,
       4767744,
       67108864,
       7.1044921875,
       4194304,
       {"eth0"}},
      {"docker-20.10/18-stats-bw-peer-2-v1.41.body",
       63.64751721393035,
       937984,
       25275953152,
       0.0037109738032798205,
       0,
       {"eth0"}},
      {"docker-20.10/20-stats-bw-peer-none-v1.41.body", 0, 319488, 67108864, 0.47607421875, 0, {}},
      {"docker-20.10/21-stats-two-networks-v1.41.body",
       0,
       557056,
       67108864,
       0.830078125,
       0,
       {"eth0", "eth1"}},
      // podman leaves precpu_stats empty: no figure from one reply.
      {"podman-4.3/14-stats-bw-peer-1-v1.41.body",
       kNoFigure,
       258048,
       67108864,
       0.384521484375,
       0,
       {"network"}},
  };
  for (const RecordedCase& c : cases) {
    SCOPED_TRACE(c.file);
    std::optional<ContainerMetrics> record = parseContainerStats(EngineSample(c.file), "id", "web");
    ASSERT_TRUE(record);
    EXPECT_EQ(record->ID, "id");
    EXPECT_EQ(record->Name, "web");
    EXPECT_EQ(record->CPUUsage, c.cpu);
    EXPECT_EQ(record->MemoryBytes, c.memory_bytes);
    EXPECT_EQ(record->MemoryLimit, c.memory_limit);
    EXPECT_EQ(record->MemoryUsage, c.memory_percent);
    EXPECT_EQ(record->MemoryCache, c.cache);
    std::vector<std::string> interfaces;
    for (const auto& [name, stats] : record->NetworkStats) interfaces.push_back(name);
    EXPECT_EQ(interfaces, c.interfaces);
  }
  auto two = parseContainerStats(EngineSample("docker-20.10/21-stats-two-networks-v1.41.body"),
                                 "id", "web");
  ASSERT_TRUE(two);
  EXPECT_EQ(two->NetworkStats.at("eth1"), (NetworkStats{1236, 0, 0, 14, 0, 0, 0, 0}));
}

// Two replies of a container in a busy loop (one CPU, 100 % in `podman stats` and
// `docker stats`), about a second apart, from engines that send no previous sample: the second
// reply against the first gives that figure. podman 4.3's host time grew by the host's non-idle
// time only (1.08 CPU-s in 1.02 s on 15 CPUs): Docker's formula would read 1,412 %.
TEST(MetricsStats, RecordedPairsWithoutAPreviousSample) {
  struct Case {
    std::string first, second;
    HostCpuTime host;
    double cpu;
  };
  const std::vector<Case> cases = {
      {"podman-4.3/44-stats-busy-v1.41.body", "podman-4.3/45-stats-busy-again-v1.41.body",
       HostCpuTime::kNonIdle, 99.785},
      {"podman-5.4/03-stats-busy-v1.41.body", "podman-5.4/04-stats-busy-again-v1.41.body",
       HostCpuTime::kNonIdle, 99.964},
      {"docker-26/04-stats-busy-one-shot-v1.44.body",
       "docker-26/05-stats-busy-one-shot-again-v1.44.body", HostCpuTime::kAll, 99.708},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.second);
    auto first = DecodeContainerStats(EngineSample(c.first));
    auto second = DecodeContainerStats(EngineSample(c.second));
    ASSERT_TRUE(first && second);
    EXPECT_EQ(ContainerMetricsFrom(*first, "id", "busy", c.host).CPUUsage, kNoFigure);
    std::optional<double> cpu =
        ContainerMetricsFrom(WithPreviousSample(*second, first->cpu), "id", "busy", c.host)
            .CPUUsage;
    ASSERT_TRUE(cpu);
    EXPECT_NEAR(*cpu, c.cpu, 0.001);
  }
}

TEST(MetricsStats, ReadTimes) {
  struct Case {
    std::string text;
    std::optional<int64_t> ns;
  };
  const std::vector<Case> cases = {
      {"2027-01-02T20:42:16Z", 1798922536'000000000},
      {"2027-01-02T20:42:14.769893257Z", 1798922534'769893257},
      {"2027-01-02T20:42:14.7698932579Z", 1798922534'769893257},  // past nanoseconds: dropped
      {"2027-01-02T20:42:14.5Z", 1798922534'500000000},
      {"2027-01-02T21:42:16+01:00", 1798922536'000000000},
      {"2027-01-02T19:12:16-01:30", 1798922536'000000000},
      {"1970-01-01T00:00:01Z", 1'000000000},
      {"0001-01-01T00:00:00Z", std::nullopt},  // Go's zero time: no sample
      {"2027-01-02 20:42:16Z", std::nullopt},
      {"2027-13-02T20:42:16Z", std::nullopt},
      {"2027-01-02T20:42:16", std::nullopt},
      {"2027-01-02T20:42:16Zjunk", std::nullopt},
      {"9999-12-31T23:59:59Z", std::nullopt},  // beyond 64-bit nanoseconds
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseReadTime(c.text), c.ns) << c.text;
}

TEST(MetricsStats, StoppedContainerReplies) {
  // Docker answers an all-zero object: usage 0 over limit 0.
  auto exited =
      parseContainerStats(EngineSample("docker-20.10/27-stats-exited-v1.41.body"), "id", "web");
  ASSERT_TRUE(exited);
  EXPECT_TRUE(std::isnan(exited->MemoryUsage));
  EXPECT_TRUE(exited->NetworkStats.empty());

  // podman answers with an empty body: a decoding error on the plain error log.
  ::testing::internal::CaptureStderr();
  auto podman = parseContainerStats("", "abc123", "web");
  std::string logged = ::testing::internal::GetCapturedStderr();
  EXPECT_FALSE(podman);
  EXPECT_THAT(logged, ::testing::MatchesRegex(
                          "[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} Error decoding "
                          "stats for container abc123: .+\n"));
}

// Docker's answer for a container that is not running (restarting, created, exited) holds no
// sample; every reply of a running container does, however few its counters.
TEST(MetricsStats, EmptyRepliesHoldNoSample) {
  struct Case {
    std::string name;
    std::string body;
    bool empty;
  };
  const std::vector<Case> cases = {
      {"Docker 26, restarting", EngineSample("docker-26/09-stats-restarting-v1.45.body"), true},
      {"Docker 20.10, created",
       EngineSample("docker-20.10/26-stats-created-not-running-v1.41.body"), true},
      {"Docker 20.10, exited", EngineSample("docker-20.10/27-stats-exited-v1.41.body"), true},
      {"Docker 26, running", EngineSample("docker-26/03-stats-busy-v1.44.body"), false},
      {"Docker 26, one-shot", EngineSample("docker-26/04-stats-busy-one-shot-v1.44.body"), false},
      {"Docker 20.10, running", EngineSample("docker-20.10/15-stats-bw-peer-1-v1.41.body"), false},
      {"podman 5.4, running", EngineSample("podman-5.4/03-stats-busy-v1.41.body"), false},
      {"no read time, a memory limit", R"({"memory_stats":{"limit":100}})", false},
      {"no read time, an interface", R"({"networks":{"eth0":{}}})", false},
      {"no read time, CPUs online", R"({"cpu_stats":{"online_cpus":2}})", false},
      {"a read time, no counters", R"({"read":"2027-01-05T06:00:00Z"})", false},
      {"nothing at all", "{}", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    utils::Result<ContainerCounters> counters = DecodeContainerStats(c.body);
    ASSERT_TRUE(counters) << counters.error().message();
    EXPECT_EQ(IsEmptyStatsReply(*counters), c.empty);
  }
}

// A running container whose reply has no CPU time, no percpu_usage and no online_cpus (rootless
// podman on cgroup v1) gets no CPU figure and no CPU time counters; one CPU count or CPU time is
// enough for both.
TEST(MetricsStats, NoCpuTimeIsNoCpuFigure) {
  const std::string memory = R"({"usage":50,"limit":100})";
  struct Case {
    std::string name;
    std::string cpu;
    bool figures;
  };
  const std::vector<Case> cases = {
      {"nothing of the container's CPU", R"({"system_cpu_usage":2000})", false},
      {"an empty percpu_usage", Cpu("0", "2000", "[]"), false},
      {"CPUs online", R"({"cpu_usage":{"total_usage":0},"system_cpu_usage":2000,"online_cpus":2})",
       true},
      {"a percpu_usage", Cpu("0", "2000", "[0,0]"), true},
      {"a CPU time", Cpu("500", "2000", "null"), true},
  };
  for (HostCpuTime host : {HostCpuTime::kAll, HostCpuTime::kNonIdle}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      // The previous sample holds a time and host CPU time, as one of an earlier pass does.
      std::string body = StatsBody(c.cpu, Cpu("0", "1000", "null"), memory);
      body.insert(1, R"("read":"2027-01-05T06:00:02Z","preread":"2027-01-05T06:00:01Z",)");
      utils::Result<ContainerCounters> counters = DecodeContainerStats(body);
      ASSERT_TRUE(counters) << counters.error().message();
      ContainerMetrics record = ContainerMetricsFrom(*counters, "id", "web", host);
      EXPECT_EQ(record.CPUUsage.has_value(), c.figures);
      EXPECT_EQ(record.CPUTimeGiven, c.figures);
      EXPECT_EQ(record.MemoryUsage, 50);
    }
  }
}

}  // namespace
}  // namespace metrics
