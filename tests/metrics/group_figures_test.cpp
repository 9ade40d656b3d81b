// The figures the groups of the `containers` section add, from recorded and hand-made engine
// replies: stats, inspect and list.
#include <gtest/gtest.h>

#include <optional>

#include "metrics/container_inspect.h"
#include "metrics/container_list.h"
#include "metrics/container_stats.h"
#include "test_files.h"

namespace metrics {
namespace {

using metrics_test::EngineSample;
using std::nullopt;

struct StatsFigures {
  double cpu, user, system;
  double periods, throttled_periods, throttled_seconds;
  double working_set;
  std::optional<double> rss, pids, pids_limit, blkio_read, blkio_write;
};

void ExpectFigures(const ContainerMetrics& r, const StatsFigures& want) {
  EXPECT_DOUBLE_EQ(r.CPUSeconds, want.cpu);
  EXPECT_DOUBLE_EQ(r.CPUUserSeconds, want.user);
  EXPECT_DOUBLE_EQ(r.CPUSystemSeconds, want.system);
  EXPECT_EQ(r.CPUPeriods, want.periods);
  EXPECT_EQ(r.CPUThrottledPeriods, want.throttled_periods);
  EXPECT_DOUBLE_EQ(r.CPUThrottledSeconds, want.throttled_seconds);
  EXPECT_EQ(r.MemoryWorkingSet, want.working_set);
  EXPECT_EQ(r.MemoryRSS, want.rss);
  EXPECT_EQ(r.Pids, want.pids);
  EXPECT_EQ(r.PidsLimit, want.pids_limit);
  EXPECT_EQ(r.BlkioReadBytes, want.blkio_read);
  EXPECT_EQ(r.BlkioWriteBytes, want.blkio_write);
}

TEST(MetricsGroupFigures, RecordedStatsReplies) {
  struct Case {
    std::string file;
    StatsFigures want;
  } cases[] = {
      // cgroup v1: the working set leaves out total_inactive_file, RSS is total_rss.
      {"docker-20.10/15-stats-bw-peer-1-v1.41.body",
       {0.160967833, 0.09, 0.06, 0, 0, 0, 4767744 - 4194304, 53248, 1, nullopt, 0, 0}},
      {"docker-20.10/18-stats-bw-peer-2-v1.41.body",
       {1.192565338, 1.1, 0.08, 0, 0, 0, 937984, 180224, 3, nullopt, 0, 0}},
      // podman: no memory details (no RSS), an empty block I/O list.
      {"podman-4.3/14-stats-bw-peer-1-v1.41.body",
       {0.109990509, 0.069990509, 0.04, 0, 0, 0, 258048, nullopt, 1, nullopt, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    std::optional<ContainerMetrics> record = parseContainerStats(EngineSample(c.file), "id", "web");
    ASSERT_TRUE(record);
    ExpectFigures(*record, c.want);
  }
}

// cgroup v2 replies as Docker sends them, and the edges of each figure.
TEST(MetricsGroupFigures, HandMadeStatsReplies) {
  struct Case {
    std::string name;
    std::string body;
    StatsFigures want;
  } cases[] = {
      {"cgroup v2: inactive_file and anon, a pids limit, block I/O by device",
       R"({"cpu_stats":{"cpu_usage":{"total_usage":2500000000,"usage_in_usermode":2000000000,
          "usage_in_kernelmode":500000000},"throttling_data":{"periods":120,
          "throttled_periods":30,"throttled_time":1500000000}},
          "memory_stats":{"usage":10000,"stats":{"anon":6000,"file":3000,"inactive_file":2500}},
          "pids_stats":{"current":7,"limit":512},
          "blkio_stats":{"io_service_bytes_recursive":[
            {"major":8,"minor":0,"op":"read","value":4096},
            {"major":8,"minor":0,"op":"write","value":512},
            {"major":8,"minor":16,"op":"read","value":1024},
            {"major":8,"minor":16,"op":"Write","value":8}]}})",
       {2.5, 2, 0.5, 120, 30, 1.5, 7500, 6000, 7, 512, 5120, 520}},
      {"cgroup v1 ops, and other ops left out",
       R"({"blkio_stats":{"io_service_bytes_recursive":[{"op":"Read","value":10},
          {"op":"Write","value":20},{"op":"Sync","value":30},{"op":"Total","value":30}]}})",
       {0, 0, 0, 0, 0, 0, 0, nullopt, nullopt, nullopt, 10, 20}},
      {"no pids limit: the largest value, or 0",
       R"({"pids_stats":{"current":2,"limit":18446744073709551615}})",
       {0, 0, 0, 0, 0, 0, 0, nullopt, 2, nullopt, nullopt, nullopt}},
      {"pids limit 0",
       R"({"pids_stats":{"current":2,"limit":0}})",
       {0, 0, 0, 0, 0, 0, 0, nullopt, 2, nullopt, nullopt, nullopt}},
      {"no pids_stats, no blkio_stats: no figures",
       R"({"memory_stats":{"usage":5}})",
       {0, 0, 0, 0, 0, 0, 5, nullopt, nullopt, nullopt, nullopt, nullopt}},
      {"null block I/O list reads as none",
       R"({"blkio_stats":{"io_service_bytes_recursive":null}})",
       {0, 0, 0, 0, 0, 0, 0, nullopt, nullopt, nullopt, 0, 0}},
      {"more inactive cache than usage: never below 0",
       R"({"memory_stats":{"usage":100,"stats":{"inactive_file":400}}})",
       {0, 0, 0, 0, 0, 0, 0, nullopt, nullopt, nullopt, nullopt, nullopt}},
      {"v1's total_inactive_file wins over inactive_file",
       R"({"memory_stats":{"usage":100,"stats":{"inactive_file":10,"total_inactive_file":40}}})",
       {0, 0, 0, 0, 0, 0, 60, nullopt, nullopt, nullopt, nullopt, nullopt}},
      // A spoiled member that only a group reads costs that group's figure, not the container.
      {"spoiled group members read as absent",
       R"({"cpu_stats":{"cpu_usage":{"total_usage":1000000000,"usage_in_usermode":"x"},
          "throttling_data":[1]},"pids_stats":{"current":-1},
          "blkio_stats":{"io_service_bytes_recursive":[{"op":5,"value":1}]}})",
       {1, 0, 0, 0, 0, 0, 0, nullopt, nullopt, nullopt, nullopt, nullopt}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<ContainerMetrics> record = parseContainerStats(c.body, "id", "web");
    ASSERT_TRUE(record);
    ExpectFigures(*record, c.want);
  }
}

TEST(MetricsGroupFigures, InspectReplies) {
  struct Case {
    std::string name;
    std::string body;
    std::optional<double> started;
    double restarts;
    bool oom;
    std::string health;
    std::optional<double> cpus;
  } cases[] = {
      {"--cpus 0.5, healthy, restarted twice",
       R"({"State":{"StartedAt":"2026-12-15T19:54:11.25Z","OOMKilled":false,
          "Health":{"Status":"healthy","FailingStreak":0,"Log":[]}},"RestartCount":2,
          "HostConfig":{"NanoCpus":500000000,"CpuQuota":0,"CpuPeriod":0}})",
       1797364451.25, 2, false, "healthy", 0.5},
      {"a quota over a period, OOM-killed, no health check",
       R"({"State":{"StartedAt":"2026-12-15T20:54:11+01:00","OOMKilled":true},
          "RestartCount":0,"HostConfig":{"NanoCpus":0,"CpuQuota":150000,"CpuPeriod":100000}})",
       1797364451, 0, true, "", 1.5},
      {"a quota over the default period", R"({"HostConfig":{"CpuQuota":50000,"CpuPeriod":0}})",
       nullopt, 0, false, "", 0.5},
      {"no limit: a quota of -1", R"({"HostConfig":{"NanoCpus":0,"CpuQuota":-1}})", nullopt, 0,
       false, "", nullopt},
      {"never started", R"({"State":{"StartedAt":"0001-01-01T00:00:00Z"}})", nullopt, 0, false, "",
       nullopt},
      {"podman's empty health status", R"({"State":{"Health":{"Status":""}}})", nullopt, 0, false,
       "", nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    utils::Result<ContainerDetails> details = DecodeContainerInspect(c.body);
    ASSERT_TRUE(details) << details.error().message();
    EXPECT_EQ(details->StartedAt, c.started);
    EXPECT_EQ(details->RestartCount, c.restarts);
    EXPECT_EQ(details->OOMKilled, c.oom);
    EXPECT_EQ(details->HealthStatus, c.health);
    EXPECT_EQ(details->CPULimit, c.cpus);
  }
  EXPECT_EQ(DecodeContainerInspect(R"({"RestartCount":"2"})").error().message(),
            R"(cannot read string into "RestartCount": not an integer)");
  EXPECT_FALSE(DecodeContainerInspect(R"({"State":)"));
  // The recorded 404 body of an unknown container decodes to nothing of use, not to a crash.
  EXPECT_TRUE(
      DecodeContainerInspect(EngineSample("docker-20.10/31-inspect-unknown-id-v1.41.body")));
}

TEST(MetricsGroupFigures, RecordedInspectReplies) {
  struct Case {
    std::string file;
    double started;
    std::string health;
    std::optional<double> cpus;
  } cases[] = {
      {"docker-26/07-inspect-health-v1.45.body", 1798924323.079442399, "healthy", nullopt},
      {"docker-26/08-inspect-busy-cpus-v1.45.body", 1798924326.599918648, "", 0.5},
      {"podman-5.4/06-inspect-health-v1.41.body", 1798924386.843222946, "starting", nullopt},
      {"podman-5.4/07-inspect-busy-cpus-v1.41.body", 1798924391.104097255, "", 0.5},
      {"docker-20.10/50-inspect-health-v1.41.body", 1798926568.856629556, "healthy", nullopt},
      {"docker-20.10/51-inspect-busy-cpus-v1.41.body", 1798926569.102929139, "", 0.5},
      // podman 4.3 sends an empty Health status for a container without a check.
      {"podman-4.3/47-inspect-health-v1.41.body", 1798926579.372916481, "starting", nullopt},
      {"podman-4.3/48-inspect-busy-cpus-v1.41.body", 1798926579.545816589, "", 0.5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    utils::Result<ContainerDetails> details = DecodeContainerInspect(EngineSample(c.file));
    ASSERT_TRUE(details) << details.error().message();
    EXPECT_DOUBLE_EQ(*details->StartedAt, c.started);
    EXPECT_EQ(details->HealthStatus, c.health);
    EXPECT_EQ(details->CPULimit, c.cpus);
    EXPECT_EQ(details->RestartCount, 0);
    EXPECT_FALSE(details->OOMKilled);
  }
}

TEST(MetricsGroupFigures, ListMembersOfRecordedReplies) {
  utils::Result<std::vector<ContainerSummary>> docker =
      DecodeContainerList(EngineSample("docker-20.10/14-containers-json-all-v1.41.body"));
  ASSERT_TRUE(docker) << docker.error().message();
  ASSERT_FALSE(docker->empty());
  std::map<std::string, int> states;
  for (const ContainerSummary& c : *docker) ++states[c.State];
  EXPECT_EQ(states, (std::map<std::string, int>{{"created", 1}, {"exited", 1}, {"running", 4}}));
  const ContainerSummary& first = docker->front();
  EXPECT_EQ(first.Image, "localhost/brinewatch-peer/busybox:latest");
  EXPECT_GT(first.Created, 1700000000);

  utils::Result<std::vector<ContainerSummary>> labelled = DecodeContainerList(
      R"([{"Id":"a","Labels":{"com.docker.compose.project":"shop","empty":""},"Created":7},
          {"Id":"b","Labels":null}])");
  ASSERT_TRUE(labelled) << labelled.error().message();
  ASSERT_NE(LabelValue((*labelled)[0], "com.docker.compose.project"), nullptr);
  EXPECT_EQ(*LabelValue((*labelled)[0], "com.docker.compose.project"), "shop");
  EXPECT_EQ(*LabelValue((*labelled)[0], "empty"), "");
  EXPECT_EQ(LabelValue((*labelled)[1], "com.docker.compose.project"), nullptr);
  EXPECT_EQ((*labelled)[0].Created, 7);
  EXPECT_EQ(DecodeContainerList(R"([{"Labels":{"a":1}}])").error().message(),
            R"(cannot read number into "Labels": not a string)");
}

}  // namespace
}  // namespace metrics
