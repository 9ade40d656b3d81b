#include "metrics/container_collector.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "collector_fixture.h"
#include "test_files.h"

namespace metrics {
namespace {

using enginesim::Fault;
using enginesim::Route;
using metrics_test::RecordingSink;
using metrics_test::StartEngine;
using metrics_test::Transport;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;

using metrics_test::CollectorFor;
using metrics_test::kStamp;
using metrics_test::Pass;
using metrics_test::RunPass;

TEST(MetricsCollector, Descriptors) {
  auto collector = CollectorFor("unix:///nonexistent.sock");
  ASSERT_TRUE(collector);
  struct Row {
    std::string key, name, help;
    size_t labels;
  };
  const std::vector<Row> table = {
      {"cpuUsagePercent", "container_cpu_usage_percent",
       "CPU usage percent for the specified container", 2},
      {"memoryUsagePercent", "container_memory_usage_percent",
       "Current memory usage percent for the specified container", 2},
      {"memoryUsageBytes", "container_memory_usage_bytes",
       "Current memory usage in bytes for the specified container", 2},
      {"memoryCacheBytes", "container_memory_cache_bytes",
       "Current memory cache in bytes for the specified container", 2},
      {"memoryLimit", "container_memory_limit",
       "Memory limit as configured for the specified container", 2},
      {"rxBytes", "container_net_rx_bytes", "Network RX Bytes", 3},
      {"rxDropped", "container_net_rx_dropped", "Network RX Dropped Packets", 3},
      {"rxErrors", "container_net_rx_errors", "Network RX Packet Errors", 3},
      {"rxPackets", "container_net_rx_packets", "Network RX Packets", 3},
      {"txBytes", "container_net_tx_bytes", "Network TX Bytes", 3},
      {"txDropped", "container_net_tx_dropped", "Network TX Dropped Packets", 3},
      {"txErrors", "container_net_tx_errors", "Network TX Packet Errors", 3},
      {"txPackets", "container_net_tx_packets", "Network TX Packets", 3},
  };
  const std::vector<std::string> kLabels = {"container_id", "container_name", "interface"};
  for (const Row& row : table) {
    const prom::Desc* desc = collector->Descriptor(row.key);
    ASSERT_NE(desc, nullptr) << row.key;
    EXPECT_EQ(desc->name(), row.name);
    EXPECT_EQ(desc->help(), row.help);
    EXPECT_EQ(desc->label_names(),
              std::vector<std::string>(kLabels.begin(), kLabels.begin() + row.labels));
  }
  std::set<std::string> described;
  collector->Describe([&](const prom::Desc& d) { described.insert(d.name()); });
  EXPECT_EQ(described.size(), 13u);
}

class MetricsCollectorPass : public ::testing::Test {
 protected:
  void Start(enginesim::Options options) {
    engine_ = StartEngine(Transport::kUnix, dir_, options);
    ASSERT_TRUE(engine_);
    collector_ = CollectorFor(engine_->DockerHost());
    ASSERT_TRUE(collector_);
  }
  std::string Id(size_t i) const { return engine_->Containers()[i].id; }

  testing_support::TempDir dir_;
  std::unique_ptr<enginesim::Simulator> engine_;
  std::shared_ptr<ContainerCollector> collector_;
};

TEST_F(MetricsCollectorPass, FivePlusEightSamplesPerInterface) {
  for (int interfaces : {0, 1, 2}) {
    SCOPED_TRACE(interfaces);
    Start({.containers = 3, .interfaces = interfaces});
    Pass pass = RunPass(*collector_);
    EXPECT_EQ(pass.log, "");
    EXPECT_EQ(pass.samples.size(), 3u * (5 + 8 * interfaces));
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(pass.CountFor(Id(i)), 5u + 8 * interfaces);
    std::string name = engine_->Containers()[0].name.substr(1);
    EXPECT_EQ(pass.Keys().count("container_cpu_usage_percent{" + Id(0) + "," + name + ",}"), 1u);
    if (interfaces == 2) {
      EXPECT_EQ(pass.Keys().count("container_net_tx_packets{" + Id(0) + "," + name + ",eth1,}"),
                1u);
    }
    engine_.reset();
  }
}

TEST_F(MetricsCollectorPass, OneListAndOneStatsRequestPerContainer) {
  Start({.containers = 4});
  RunPass(*collector_);
  RunPass(*collector_);
  EXPECT_EQ(engine_->Pings(), 1);
  EXPECT_EQ(engine_->ListRequests(), 2);
  EXPECT_EQ(engine_->StatsRequests(), 8);
  EXPECT_EQ(engine_->Connections(), 1);
  EXPECT_EQ(engine_->LastRequest().target, "/v1.41/containers/" + Id(3) + "/stats?stream=0");
}

TEST_F(MetricsCollectorPass, NoContainersNoSamples) {
  Start({.containers = 0});
  Pass pass = RunPass(*collector_);
  EXPECT_TRUE(pass.samples.empty());
  EXPECT_EQ(pass.log, "");
}

TEST_F(MetricsCollectorPass, RecordedReplyFigures) {
  Start({.containers = 2});
  auto replay = Fault::ReplayFile(
      metrics_test::EngineSamplePath("docker-20.10/15-stats-bw-peer-1-v1.41.http"));
  ASSERT_TRUE(replay);
  engine_->SetFault(Route::kStats, std::move(*replay).ForContainer(Id(1)));
  Pass pass = RunPass(*collector_);
  EXPECT_EQ(pass.Value("container_memory_usage_bytes", Id(1)), 4767744);
  EXPECT_EQ(pass.Value("container_memory_limit", Id(1)), 67108864);
  EXPECT_EQ(pass.Value("container_memory_usage_percent", Id(1)), 7.1044921875);
  EXPECT_EQ(pass.Value("container_memory_cache_bytes", Id(1)), 4194304);
  EXPECT_EQ(pass.Value("container_cpu_usage_percent", Id(1)), 0);
  EXPECT_EQ(pass.Value("container_net_rx_bytes", Id(1)), 1496);
  EXPECT_EQ(pass.Value("container_net_tx_packets", Id(1)), 10);
}

TEST_F(MetricsCollectorPass, FailingContainersAreLeftOut) {
  struct Case {
    std::string name;
    Fault fault;
    std::string logged;  // after the time stamp, with %s for the container ID
  };
  const std::vector<Case> cases = {
      {"vanished", Fault::NotFound(),
       "Error getting stats for container %s: Error response from daemon: No such container: %s\n"},
      {"malformed", Fault::MalformedJson(), "Error decoding stats for container %s: .+\n"},
      {"empty", Fault::EmptyBody(), "Error decoding stats for container %s: .+\n"},
      {"server error", Fault::Status(500, "oops", "text/plain"),
       "Error getting stats for container %s: Error response from daemon: oops\n"},
  };
  Start({.containers = 3});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    engine_->ClearFaults();
    engine_->SetFault(Route::kStats, Fault(c.fault).ForContainer(Id(1)));
    Pass pass = RunPass(*collector_);
    std::string pattern = c.logged;
    for (size_t at; (at = pattern.find("%s")) != std::string::npos;) pattern.replace(at, 2, Id(1));
    EXPECT_THAT(pass.log, MatchesRegex(kStamp + pattern));
    EXPECT_EQ(pass.CountFor(Id(1)), 0u);
    EXPECT_EQ(pass.CountFor(Id(0)), 13u);
    EXPECT_EQ(pass.CountFor(Id(2)), 13u);
  }
}

TEST_F(MetricsCollectorPass, ListFailureEndsThePass) {
  Start({.containers = 2});
  engine_->SetFault(Route::kList, Fault::Status(500, R"({"message":"list broke"})"));
  Pass pass = RunPass(*collector_);
  EXPECT_TRUE(pass.samples.empty());
  EXPECT_THAT(pass.log, MatchesRegex(std::string(kStamp) +
                                     "Error listing containers: Error response from daemon: list "
                                     "broke\n"));
  EXPECT_EQ(engine_->StatsRequests(), 0);
}

TEST_F(MetricsCollectorPass, NamesFromTheList) {
  Start({.containers = 1});
  const std::string id = Id(0);
  struct Case {
    std::string names_json;
    std::vector<std::string> label;  // empty: the container's samples are refused
  };
  const std::vector<Case> cases = {
      {R"(["/web"])", {"web"}},
      {"[]", {""}},
      {R"([""])", {""}},
      {"[\"/w\xff\"]", {"w\xEF\xBF\xBD"}},
      // Dropping the first byte of a multi-byte character leaves invalid UTF-8.
      {"[\"\xC3\xA9t\xC3\xA9\"]", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.names_json);
    engine_->ClearFaults();
    engine_->SetFault(Route::kList, Fault::Status(200, R"([{"Id":")" + id + R"(","Names":)" +
                                                           c.names_json + "}]"));
    Pass pass = RunPass(*collector_);
    std::set<std::string> names;
    for (const auto& s : pass.samples) names.insert(s.label_values[1]);
    EXPECT_EQ(std::vector<std::string>(names.begin(), names.end()), c.label);
  }
}

TEST_F(MetricsCollectorPass, OverlappingPasses) {
  Start({.containers = 5, .stats_delay = std::chrono::milliseconds(5)});
  std::vector<std::thread> passes;
  std::vector<size_t> counts(4);
  for (size_t i = 0; i < counts.size(); ++i) {
    passes.emplace_back([&, i] {
      RecordingSink sink;
      collector_->Collect(sink);
      counts[i] = sink.Samples().size();
    });
  }
  for (auto& t : passes) t.join();
  EXPECT_EQ(counts, std::vector<size_t>(4, 5 * 13));
  EXPECT_EQ(engine_->Pings(), 1);
}

TEST(MetricsCollectorDown, EngineNotRunning) {
  testing_support::TempDir dir;
  std::string host = "unix://" + dir.File("none.sock");
  auto collector = CollectorFor(host);
  ASSERT_TRUE(collector);
  for (int i = 0; i < 2; ++i) {
    Pass pass = RunPass(*collector);
    EXPECT_TRUE(pass.samples.empty());
    EXPECT_THAT(pass.log, MatchesRegex(std::string(kStamp) +
                                       "Error listing containers: Cannot connect to "
                                       "the Docker daemon at " +
                                       host + "\\. Is the docker daemon running\\?\n"));
  }
}

}  // namespace
}  // namespace metrics
