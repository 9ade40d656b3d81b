// The cgroup source over recorded and written fixture trees: the same figures as the engine's
// stats reply of the same moment, one inspect per container, the containers whose files cannot
// be read, and whole passes over the simulated engine with the kernel group.
#include "metrics/cgroup_source.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "collector_fixture.h"
#include "metrics/container_inspect.h"
#include "metrics/container_stats.h"
#include "support/fixtures.h"
#include "support/process.h"
#include "test_files.h"
#include "tools/engine-sim/cgroup_tree.h"

namespace metrics {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

std::string FixtureTree(std::string_view name) {
  return std::string(BW_SOURCE_DIR) + "/tests/fixtures/cgroup/" + std::string(name);
}

cgroup::Roots RootsOf(const std::string& tree) { return {tree + "/sys/fs/cgroup", tree + "/proc"}; }

// The figures of a container from its files, and from the engine's stats reply taken just
// before them.
struct BothFigures {
  ContainerMetrics kernel, reply;
};

BothFigures FiguresOf(const std::string& tree, uint64_t pid, const std::string& id) {
  cgroup::Reader reader(RootsOf(tree), 100);
  utils::Result<cgroup::Location> where = reader.Locate(pid);
  EXPECT_TRUE(where) << where.error().message();
  if (!where) return {};
  utils::Result<cgroup::KernelCounters> kernel = reader.Read(*where);
  utils::Result<cgroup::HostCounters> host = reader.Host();
  EXPECT_TRUE(kernel && host);
  utils::Result<ContainerCounters> reply =
      DecodeContainerStats(testing_support::ReadFixtureFile(tree + "/stats/" + id + ".json"));
  EXPECT_TRUE(reply) << reply.error().message();
  if (!kernel || !host || !reply) return {};
  return {ContainerMetricsFrom(CountersFromKernel(*kernel, *host, 1), id, "n"),
          ContainerMetricsFrom(*reply, id, "n")};
}

// Every figure but the CPU percent, which needs a second sample.
void ExpectSameFigures(const ContainerMetrics& kernel, const ContainerMetrics& reply) {
  EXPECT_EQ(kernel.MemoryBytes, reply.MemoryBytes);
  EXPECT_EQ(kernel.MemoryLimit, reply.MemoryLimit);
  EXPECT_EQ(kernel.MemoryUsage, reply.MemoryUsage);
  EXPECT_EQ(kernel.MemoryCache, reply.MemoryCache);
  EXPECT_EQ(kernel.NetworkStats, reply.NetworkStats);
  EXPECT_EQ(kernel.CPUSeconds, reply.CPUSeconds);
  EXPECT_EQ(kernel.CPUUserSeconds, reply.CPUUserSeconds);
  EXPECT_EQ(kernel.CPUSystemSeconds, reply.CPUSystemSeconds);
  EXPECT_EQ(kernel.CPUPeriods, reply.CPUPeriods);
  EXPECT_EQ(kernel.CPUThrottledSeconds, reply.CPUThrottledSeconds);
  EXPECT_EQ(kernel.MemoryWorkingSet, reply.MemoryWorkingSet);
  EXPECT_EQ(kernel.MemoryRSS, reply.MemoryRSS);
  EXPECT_EQ(kernel.Pids, reply.Pids);
  EXPECT_EQ(kernel.PidsLimit, reply.PidsLimit);
  EXPECT_EQ(kernel.BlkioReadBytes, reply.BlkioReadBytes);
  EXPECT_EQ(kernel.BlkioWriteBytes, reply.BlkioWriteBytes);
}

TEST(CgroupCounters, DockerFiguresEqualThoseOfItsStatsReply) {
  // Recorded here: the reply first, then the files, of two idle containers (one with a 64 MiB
  // limit, one without, whose limit both report as the host's memory).
  const std::pair<uint64_t, std::string> containers[] = {
      {32120, "6ca816e4277403c053d4730a70787ec49bdd62625fd2c07a518452a8ed3f760c"},
      {32283, "a247e8ea6341c4d7f0d0618981dcad23cf13142040d9af5911786d019a9da358"}};
  for (const auto& [pid, id] : containers) {
    SCOPED_TRACE(id);
    BothFigures both = FiguresOf(FixtureTree("docker-20.10"), pid, id);
    ExpectSameFigures(both.kernel, both.reply);
    EXPECT_EQ(both.kernel.Source, kCgroup);
  }
}

TEST(CgroupCounters, PodmanPlaceholdersGiveWayToTheKernelsFigures) {
  BothFigures both = FiguresOf(FixtureTree("podman-4.3"), 17259,
                               "3e5b3aa94b7f5f6687bce92cab55315fab6b556b8ad6fa6855645f544cee9536");
  EXPECT_EQ(both.kernel.MemoryBytes, both.reply.MemoryBytes);
  EXPECT_EQ(both.kernel.MemoryLimit, both.reply.MemoryLimit);
  EXPECT_EQ(both.kernel.CPUSeconds, both.reply.CPUSeconds);
  // podman's API: one pseudo-interface "network" whose byte counters are the host side's
  // (received and sent swapped) and whose packet counters are 0; the kernel's eth0 instead.
  ASSERT_EQ(both.reply.NetworkStats.count("network"), 1u);
  const NetworkStats& eth0 = both.kernel.NetworkStats.at("eth0");
  EXPECT_EQ(eth0.RxBytes, both.reply.NetworkStats.at("network").TxBytes);
  EXPECT_GT(eth0.RxPackets, 0);
}

TEST(CgroupCounters, CgroupV2Host) {
  const std::string tree = FixtureTree("v2-systemd");
  cgroup::Reader reader(RootsOf(tree), 100);
  utils::Result<cgroup::Location> where = reader.Locate(4242);
  ASSERT_TRUE(where);
  ContainerCounters c = CountersFromKernel(*reader.Read(*where), *reader.Host(), 7);
  ContainerMetrics m = ContainerMetricsFrom(c, "id", "n");
  EXPECT_EQ(c.cpu.online_cpus, 4u);  // no per-CPU list on v2: the CPU count is the host's
  EXPECT_EQ(c.cpu.read_ns, 7);
  EXPECT_EQ(m.MemoryLimit, 8048576.0 * 1024);  // "max": the host's memory
  EXPECT_EQ(m.MemoryCache, 6291456);           // "file"
  EXPECT_EQ(m.MemoryWorkingSet, 10485760 - 4194304);
  EXPECT_EQ(m.MemoryRSS, 4194304);
  EXPECT_EQ(m.CPUThrottledSeconds, 2.5);
  EXPECT_EQ(m.OOMKills, 2);
  EXPECT_EQ(m.CPUWaiting, 2.5);
  EXPECT_EQ(m.CPUStalled, 1.0);
  EXPECT_EQ(m.IOStalled, 0.0625);
  EXPECT_EQ(m.BlkioWriteBytes, 12288);
}

// The engine's API as the cgroup source sees it: a list, inspect replies naming a process, and
// stats replies marked as the API's.
class FakeApi : public StatsSource {
 public:
  utils::Result<std::vector<ContainerSummary>> List(ListScope, const ListMembers&,
                                                    SourceDeadline) override {
    return listed;
  }
  SampleRequest RequestFor(OneShotStats) const override { return {}; }
  SourceResult<ContainerCounters> Counters(const ContainerSummary&, const SampleRequest&,
                                           SourceDeadline) override {
    ++stats;
    return ContainerCounters{};
  }
  SourceResult<ContainerDetails> Details(const ContainerSummary&, SourceDeadline) override {
    ++inspects;
    if (inspect_fails) return SourceError{utils::Error("Error inspecting container x: gone"), true};
    return details;
  }
  engine::EngineKind Kind() const override { return engine::EngineKind::kDocker; }
  void SetMaxIdle(size_t) override {}

  std::vector<ContainerSummary> listed;
  ContainerDetails details;
  bool inspect_fails = false;
  int inspects = 0, stats = 0;
};

// A copy of fixture tree `name` and a cgroup source over it in `mode`.
struct SourceOverTree {
  SourceOverTree(std::string_view name, StatsSourceMode mode, int64_t pid) {
    fs::copy(FixtureTree(name), dir.path(), fs::copy_options::recursive);
    api->details.Pid = pid;
    api->details.StartedAt = 100;
    source = std::make_unique<CgroupSource>(api, mode, RootsOf(dir.path()));
  }
  SourceResult<ContainerCounters> Read() { return source->Counters(container, {}, {}); }

  testing_support::TempDir dir;
  std::shared_ptr<FakeApi> api = std::make_shared<FakeApi>();
  std::unique_ptr<CgroupSource> source;
  ContainerSummary container = [] {
    ContainerSummary c;
    c.ID = "c1";
    return c;
  }();
};

constexpr std::string_view kV2Scope =
    "/sys/fs/cgroup/system.slice/"
    "docker-5f1c0c8e0a4b4d2e9d6f3a7b8c9d0e1f2a3b4c5d6e7f8091a2b3c4d5e6f70819.scope";

TEST(CgroupSource, OneInspectPerContainerRenewedWhenItsProcessChanges) {
  SourceOverTree s("v2-systemd", StatsSourceMode::kCgroup, 4242);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(s.Read());
  EXPECT_EQ(s.api->inspects, 1);
  // The lifecycle group's inspect reply shows a new start: the process is asked for again.
  s.api->details.StartedAt = 200;
  ASSERT_TRUE(s.source->Details(s.container, {}));
  ASSERT_TRUE(s.Read());
  EXPECT_EQ(s.api->inspects, 3);
  // The PID now belongs to a process started at another time: reused, asked for again.
  s.dir.Write("proc/4242/stat",
              "4242 (sh) S 4230 1 1 0 -1 0 0 0 0 0 0 0 0 0 20 0 1 0 999999 0 0\n");
  ASSERT_TRUE(s.Read());
  EXPECT_EQ(s.api->inspects, 4);
  // A container no longer listed is forgotten.
  s.api->listed = {};
  ASSERT_TRUE(s.source->List(ListScope::kRunning, {}, {}));
  EXPECT_EQ(s.source->Pids().size(), 0u);
  EXPECT_EQ(s.api->stats, 0);
}

// A container's files stay open between passes, and close once it is no longer listed.
TEST(CgroupSource, KeptDescriptorsCloseWithTheContainer) {
  const size_t before = cgroup::ProcessDescriptorBudget().held();
  SourceOverTree s("docker-20.10", StatsSourceMode::kCgroup, 32120);
  // The first pass has read its /proc/PID/stat before the entry kept its files.
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(s.Read());
  const size_t held = cgroup::ProcessDescriptorBudget().held() - before;
  EXPECT_GT(held, 3u);
  ASSERT_TRUE(s.Read());
  EXPECT_EQ(cgroup::ProcessDescriptorBudget().held() - before, held);
  s.api->listed = {};
  ASSERT_TRUE(s.source->List(ListScope::kRunning, {}, {}));
  EXPECT_EQ(cgroup::ProcessDescriptorBudget().held(), before);
}

TEST(CgroupSource, InspectNamesTheProcessAndTheHostsNetwork) {
  const struct {
    std::string body;
    int64_t pid;
    bool host_network;
  } cases[] = {
      {metrics_test::EngineSample("docker-20.10/50-inspect-health-v1.41.body"), 23091, false},
      {R"({"State":{"Pid":4242},"HostConfig":{"NetworkMode":"host"}})", 4242, true},
      // What only the cgroup source reads cannot cost the lifecycle figures their reply.
      {R"({"State":{"Pid":"4242","OOMKilled":true},"HostConfig":{"NetworkMode":7}})", 0, false},
      {R"({"State":{"Pid":-1},"HostConfig":{"NetworkMode":"container:abc"}})", -1, false},
  };
  for (const auto& c : cases) {
    utils::Result<ContainerDetails> details = DecodeContainerInspect(c.body);
    ASSERT_TRUE(details) << details.error().message();
    EXPECT_EQ(details->Pid, c.pid);
    EXPECT_EQ(details->HostNetwork, c.host_network);
  }
}

TEST(CgroupSource, HostNetworkContainerHasNoInterfacesOfItsOwn) {
  SourceOverTree s("v2-systemd", StatsSourceMode::kCgroup, 4242);
  s.api->details.HostNetwork = true;
  SourceResult<ContainerCounters> counters = s.Read();
  ASSERT_TRUE(counters);
  EXPECT_TRUE((*counters).networks.empty());
  EXPECT_EQ((*counters).memory_usage, 10485760u);
}

TEST(CgroupSource, AProcessMovedBelowItsContainersCgroupCountsTheWholeContainer) {
  // Docker in Docker moves the container's processes into "init" below the cgroup the engine
  // made, systemd as the container's init into "init.scope": the figures are still the
  // container's, as the engine reports them.
  for (const char* child : {"init", "init.scope"}) {
    SCOPED_TRACE(child);
    SourceOverTree s("v2-systemd", StatsSourceMode::kCgroup, 4242);
    const std::string scope(kV2Scope.substr(std::string_view("/sys/fs/cgroup").size()));
    s.container.ID = scope.substr(scope.find("docker-") + 7, 64);
    const std::string below = "sys/fs/cgroup" + scope + "/" + child;
    fs::create_directories(s.dir.File(below));
    s.dir.Write(below + "/cpu.stat", "usage_usec 1000\nuser_usec 600\nsystem_usec 400\n");
    s.dir.Write(below + "/memory.current", "4096\n");
    s.dir.Write(below + "/memory.max", "max\n");
    s.dir.Write(below + "/memory.stat", "anon 4096\nfile 0\ninactive_file 0\n");
    s.dir.Write("proc/4242/cgroup", "0::" + scope + "/" + child + "\n");
    SourceResult<ContainerCounters> counters = s.Read();
    ASSERT_TRUE(counters);
    EXPECT_EQ((*counters).memory_usage, 10485760u);
    EXPECT_EQ((*counters).cpu.total_usage, 51234567000u);
  }
}

struct UnreadableCase {
  std::string name;
  std::string tree;
  int64_t pid;
  std::function<void(SourceOverTree&)> spoil;
  std::string reason;
};

TEST(CgroupSource, UnreadableContainersLeftOutOnceLoggedOrReadByTheApi) {
  const std::vector<UnreadableCase> cases = {
      {"vanished between the list and the read", "v2-systemd", 4242,
       [](SourceOverTree& s) { fs::remove_all(s.dir.path() + std::string(kV2Scope)); },
       "cpu.stat: no such file"},
      {"its process gone", "v2-systemd", 4242,
       [](SourceOverTree& s) { fs::remove_all(s.dir.File("proc/4242")); }, "no such file"},
      {"no process named", "v2-systemd", 0, [](SourceOverTree&) {}, "names no process"},
      {"rootless on cgroup v1", "podman-rootless-v1", 5120, [](SourceOverTree&) {},
       "no cgroup of its own"},
      {"inspect failed", "v2-systemd", 4242, [](SourceOverTree& s) { s.api->inspect_fails = true; },
       "Error inspecting container x"},
  };
  for (const UnreadableCase& c : cases) {
    SCOPED_TRACE(c.name);
    SourceOverTree cgroup(c.tree, StatsSourceMode::kCgroup, c.pid);
    SourceOverTree auto_mode(c.tree, StatsSourceMode::kAuto, c.pid);
    for (SourceOverTree* s : {&cgroup, &auto_mode}) {
      if (c.pid == 4242 && !c.name.starts_with("inspect")) {
        ASSERT_TRUE(s->Read());
      }
      c.spoil(*s);
    }
    SourceResult<ContainerCounters> first = cgroup.Read();
    ASSERT_FALSE(first);
    EXPECT_THAT(first.error().line.message(), HasSubstr(c.reason));
    if (!c.name.starts_with("inspect")) {
      EXPECT_THAT(first.error().line.message(),
                  HasSubstr("Error reading the cgroup files of container c1, left out: "));
      // One line per container, not one per pass.
      SourceResult<ContainerCounters> second = cgroup.Read();
      ASSERT_FALSE(second);
      EXPECT_FALSE(second.error().line);
    }
    SourceResult<ContainerCounters> api = auto_mode.Read();
    ASSERT_TRUE(api);
    EXPECT_EQ((*api).source, kDockerApi);
    EXPECT_EQ(auto_mode.api->stats, 1);
  }
}

// The directory of a written tree, made before the collector that reads it.
struct TreeDir {
  testing_support::TempDir tree;
};

// Whole passes over the simulated engine, whose inspect replies name the processes of a tree
// written for its containers.
struct CgroupPasses : TreeDir, metrics_test::EngineAndCollector {
  explicit CgroupPasses(StatsSourceMode mode, Groups groups = {}, int containers = 2,
                        int64_t concurrency = 1)
      : EngineAndCollector({.containers = containers}, Settings(mode, groups, concurrency)),
        count(containers) {}
  CollectorConfig Settings(StatsSourceMode mode, Groups groups, int64_t concurrency) {
    CollectorConfig config;
    config.StatsConcurrency = concurrency;
    config.StatsSource = mode;
    config.CgroupRoot = enginesim::CgroupRootOf(tree.path());
    config.ProcRoot = enginesim::ProcRootOf(tree.path());
    config.Containers.Families = groups;
    return config;
  }
  metrics_test::Pass PassAt(uint64_t step) {
    utils::Error err =
        enginesim::WriteCgroupTree(tree.path(), enginesim::MakeContainers(count, 0), step);
    EXPECT_FALSE(err) << err.message();
    return metrics_test::RunPass(*collector);
  }
  int count;
};

// True when the pass handed over a sample of `family` for container `id`.
bool HasSample(const metrics_test::Pass& pass, const std::string& family, const std::string& id) {
  for (const std::string& key : pass.Keys()) {
    if (key.starts_with(family + "{" + id + ",")) return true;
  }
  return false;
}

Groups KernelGroup() {
  Groups groups;
  groups.set(static_cast<size_t>(Group::kKernel));
  return groups;
}

TEST(MetricsCollectorCgroupPasses, CountersFromTheFilesWithTheEngineAskedForListAndInspect) {
  CgroupPasses s(StatsSourceMode::kCgroup, KernelGroup());
  ASSERT_TRUE(s.collector);
  metrics_test::Pass first = s.PassAt(0);
  const std::string id = s.Id(1);
  EXPECT_EQ(first.Value("container_memory_usage_bytes", id), 2 << 20);
  EXPECT_EQ(first.Value("container_memory_limit", id), 8.0 * (1 << 30));  // "max": the host's
  EXPECT_EQ(first.Value("container_net_rx_bytes", id), 2000);
  EXPECT_EQ(first.Value("container_oom_kills_total", id), 0);
  EXPECT_FALSE(HasSample(first, "container_cpu_usage_percent", id));
  metrics_test::Pass second = s.PassAt(1);
  EXPECT_EQ(second.Value("container_cpu_usage_percent", id), 50);
  EXPECT_EQ(second.log, "");
  EXPECT_EQ(s.engine->StatsRequests(), 0);
  EXPECT_EQ(s.engine->InspectRequests(), 2);
  EXPECT_EQ(s.engine->ListRequests(), 2);
  // The counter went backwards (the container restarted in the same cgroup): no figure
  // rather than one from a wrapped difference.
  metrics_test::Pass third = s.PassAt(0);
  EXPECT_FALSE(HasSample(third, "container_cpu_usage_percent", id));
  EXPECT_TRUE(HasSample(third, "container_memory_usage_bytes", id));
}

TEST(MetricsCollectorCgroupPasses, KernelGroupOnlyWithTheCgroupSourceAndAutoFallsBackToTheApi) {
  CgroupPasses api(StatsSourceMode::kApi, KernelGroup());
  ASSERT_TRUE(api.collector);
  metrics_test::Pass by_api = api.PassAt(0);
  EXPECT_FALSE(HasSample(by_api, "container_oom_kills_total", api.Id(0)));
  EXPECT_TRUE(HasSample(by_api, "container_memory_usage_bytes", api.Id(0)));
  EXPECT_EQ(api.engine->StatsRequests(), 2);

  CgroupPasses automatic(StatsSourceMode::kAuto, KernelGroup());
  ASSERT_TRUE(automatic.collector);
  ASSERT_FALSE(enginesim::WriteCgroupTree(automatic.tree.path(), enginesim::MakeContainers(2, 0)));
  fs::remove_all(enginesim::CgroupDirOf(automatic.tree.path(), enginesim::MakeContainers(2, 0)[0]));
  metrics_test::Pass pass = metrics_test::RunPass(*automatic.collector);
  EXPECT_EQ(automatic.engine->StatsRequests(), 1);
  // The first container's figures came from its stats reply, the second's from its files.
  EXPECT_TRUE(HasSample(pass, "container_memory_usage_bytes", automatic.Id(0)));
  EXPECT_FALSE(HasSample(pass, "container_oom_kills_total", automatic.Id(0)));
  EXPECT_TRUE(HasSample(pass, "container_oom_kills_total", automatic.Id(1)));
  EXPECT_EQ(pass.log, "");
}

// Passes at once share the kept processes and the host's counters: each hands over every
// container, and the engine is asked once per container.
TEST(MetricsCollectorCgroupPasses, OverlappingPassesShareWhatTheSourceKeeps) {
  CgroupPasses s(StatsSourceMode::kCgroup, KernelGroup(), 8, 4);
  ASSERT_TRUE(s.collector);
  s.PassAt(0);
  // From the second pass on, every container has an earlier sample, and so its CPU figure.
  const size_t per_pass = s.PassAt(0).samples.size();
  EXPECT_GT(per_pass, 0u);
  for (size_t count : s.OverlappingPasses(4)) EXPECT_EQ(count, per_pass);
  EXPECT_EQ(s.engine->InspectRequests(), 8);
  EXPECT_EQ(s.engine->StatsRequests(), 0);
}

}  // namespace
}  // namespace metrics
