#include "metrics/cgroup/reader.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <functional>

namespace metrics::cgroup {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

constexpr std::string_view kDockerId =
    "6ca816e4277403c053d4730a70787ec49bdd62625fd2c07a518452a8ed3f760c";
constexpr uint64_t kDockerPid = 32120;  // Docker 20.10 here: 64 MiB limit, hybrid host
constexpr uint64_t kPodmanPid = 17259;  // podman 4.3 here: no limit
constexpr uint64_t kV2Pid = 4242;       // written from the kernel's formats: v2 only, systemd
constexpr std::string_view kV2Scope =
    "system.slice/docker-5f1c0c8e0a4b4d2e9d6f3a7b8c9d0e1f2a3b4c5d6e7f8091a2b3c4d5e6f70819.scope";

std::string FixtureTree(std::string_view name) {
  return std::string(BW_SOURCE_DIR) + "/tests/fixtures/cgroup/" + std::string(name);
}

Reader ReaderOver(const std::string& tree) {
  return Reader(Roots{tree + "/sys/fs/cgroup", tree + "/proc"}, 100);
}

// A copy of a fixture tree in a directory of its own, for the cases that spoil it.
class TreeCopy {
 public:
  explicit TreeCopy(std::string_view name) {
    std::string pattern = (fs::temp_directory_path() / "bw-cgroup-XXXXXX").string();
    root_ = mkdtemp(pattern.data()) ? pattern : std::string();
    fs::copy(FixtureTree(name), root_, fs::copy_options::recursive);
  }
  ~TreeCopy() {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  const std::string& root() const { return root_; }

 private:
  std::string root_;
};

void Write(const std::string& path, std::string_view text) { std::ofstream(path) << text; }

TEST(CgroupReader, DockerOnAHybridHost) {
  const std::string tree = FixtureTree("docker-20.10");
  Reader reader = ReaderOver(tree);
  utils::Result<Location> where = reader.Locate(kDockerPid);
  ASSERT_TRUE(where) << where.error().message();
  const std::string cgroup = tree + "/sys/fs/cgroup";
  const std::string own = "/bw-dockerd-8c73a8/" + std::string(kDockerId);
  // The v1 hierarchies for the counters, as the engine reads them; the unified one for the
  // pressure. The memory cgroup lies below the caller's own, as /proc/PID/cgroup says.
  EXPECT_EQ(where->cpuacct_v1, cgroup + "/cpuacct" + own);
  EXPECT_EQ(where->memory_v1,
            cgroup + "/memory/process_api/bcb1de4f5f0849070a8962560280fd5c" + own);
  EXPECT_EQ(where->v2, cgroup + "/unified" + own);
  EXPECT_EQ(where->start_ticks, 96593u);

  utils::Result<KernelCounters> counters = reader.Read(*where);
  ASSERT_TRUE(counters) << counters.error().message();
  EXPECT_EQ(counters->cpu_ns, 52528486u);
  EXPECT_EQ(counters->percpu_entries, 15u);
  EXPECT_EQ(counters->cpu_user_ns, 10'000'000u);    // 1 tick
  EXPECT_EQ(counters->cpu_system_ns, 30'000'000u);  // 3 ticks
  EXPECT_EQ(counters->memory_usage, 5808128u);
  EXPECT_EQ(counters->memory_limit, 67108864u);
  EXPECT_EQ(counters->cache, 4198400u);
  EXPECT_EQ(counters->file, std::nullopt);
  EXPECT_EQ(counters->pids, 1u);
  EXPECT_EQ(counters->pids_limit, kNoLimit);
  EXPECT_EQ(counters->io, (IoBytes{0, 0}));
  EXPECT_EQ(counters->oom_kills, 0u);
  EXPECT_EQ(counters->cpu_pressure, (Pressure{3867, 2871}));
  EXPECT_EQ(counters->io_pressure, (Pressure{1109, 1109}));
  ASSERT_EQ(counters->interfaces.size(), 1u);
  EXPECT_EQ(counters->interfaces[0], (InterfaceCounters{"eth0", 1510, 19, 0, 0, 672, 8, 0, 0}));

  utils::Result<HostCounters> host = reader.Host();
  ASSERT_TRUE(host) << host.error().message();
  EXPECT_EQ(host->memory_total, 25270337536u);
  EXPECT_EQ(host->cpu.online_cpus, 15u);
}

TEST(CgroupReader, PodmanOnAHybridHost) {
  Reader reader = ReaderOver(FixtureTree("podman-4.3"));
  utils::Result<Location> where = reader.Locate(kPodmanPid);
  ASSERT_TRUE(where) << where.error().message();
  utils::Result<KernelCounters> counters = reader.Read(*where);
  ASSERT_TRUE(counters) << counters.error().message();
  EXPECT_EQ(counters->cpu_ns, 138633039u);
  EXPECT_EQ(counters->memory_usage, 1499136u);
  EXPECT_EQ(counters->memory_limit, 9223372036854771712u);  // v1's "no limit"
  // The kernel's own interface, where podman's API sends one summed pseudo-interface.
  ASSERT_EQ(counters->interfaces.size(), 1u);
  EXPECT_EQ(counters->interfaces[0].name, "eth0");
}

TEST(CgroupReader, CgroupV2Host) {
  const std::string tree = FixtureTree("v2-systemd");
  Reader reader = ReaderOver(tree);
  utils::Result<Location> where = reader.Locate(kV2Pid);
  ASSERT_TRUE(where) << where.error().message();
  EXPECT_EQ(where->v2, tree + "/sys/fs/cgroup/" + std::string(kV2Scope));
  EXPECT_EQ(where->memory_v1, "");
  utils::Result<KernelCounters> c = reader.Read(*where);
  ASSERT_TRUE(c) << c.error().message();
  EXPECT_EQ(c->cpu_ns, 51'234'567'000u);
  EXPECT_EQ(c->cpu_user_ns, 40'000'000'000u);
  EXPECT_EQ(c->cpu_system_ns, 11'234'567'000u);
  EXPECT_EQ(c->percpu_entries, 0u);
  EXPECT_EQ(c->periods, 1200u);
  EXPECT_EQ(c->throttled_periods, 300u);
  EXPECT_EQ(c->throttled_ns, 2'500'000'000u);
  EXPECT_EQ(c->memory_usage, 10485760u);
  EXPECT_EQ(c->memory_limit, kNoLimit);
  EXPECT_EQ(c->cache, std::nullopt);
  EXPECT_EQ(c->file, 6291456u);
  EXPECT_EQ(c->anon, 4194304u);
  EXPECT_EQ(c->inactive_file, 4194304u);
  EXPECT_EQ(c->pids, 3u);
  EXPECT_EQ(c->pids_limit, 100u);
  EXPECT_EQ(c->io, (IoBytes{1049088, 12288}));
  EXPECT_EQ(c->oom_kills, 2u);
  EXPECT_EQ(c->memory_pressure, (Pressure{750000, 500000}));
  ASSERT_EQ(c->interfaces.size(), 2u);
  EXPECT_EQ(c->interfaces[1], (InterfaceCounters{"eth1", 2048, 16, 0, 0, 1024, 8, 0, 0}));
  utils::Result<HostCounters> host = reader.Host();
  ASSERT_TRUE(host);
  EXPECT_EQ(host->cpu, (HostCpu{5'137'000'000'000, 4}));
}

TEST(CgroupReader, ReadsOnlyTheFilesOfTheGroupsServed) {
  Reader reader = ReaderOver(FixtureTree("docker-20.10"));
  utils::Result<Location> where = reader.Locate(kDockerPid);
  ASSERT_TRUE(where);
  utils::Result<KernelCounters> c =
      reader.Read(*where, Wanted{false, false, false, false, false, true});
  ASSERT_TRUE(c) << c.error().message();
  EXPECT_EQ(c->cpu_ns, 52528486u);
  EXPECT_EQ(c->percpu_entries, 15u);
  EXPECT_EQ(c->cache, 4198400u);
  EXPECT_EQ(c->cpu_user_ns, 0u);
  EXPECT_EQ(c->pids, std::nullopt);
  EXPECT_EQ(c->io, std::nullopt);
  EXPECT_EQ(c->oom_kills, std::nullopt);
  EXPECT_EQ(c->cpu_pressure, std::nullopt);
  EXPECT_EQ(c->interfaces.size(), 1u);
}

TEST(CgroupReader, RootlessContainerOnV1HasNoCgroupOfItsOwn) {
  utils::Result<Location> where = ReaderOver(FixtureTree("podman-rootless-v1")).Locate(5120);
  ASSERT_FALSE(where);
  EXPECT_THAT(where.error().message(), HasSubstr("no cgroup of its own"));
}

// What a spoilt tree does to the read: the error names the file, or a figure of the groups is
// missing while the others stay.
struct SpoiltCase {
  std::string name;
  std::function<void(const std::string& scope, const std::string& proc)> spoil;
  std::string error;  // "" when the read succeeds
  std::function<void(const KernelCounters&)> check = [](const KernelCounters&) {};
};

TEST(CgroupReader, SpoiltFiles) {
  const std::vector<SpoiltCase> cases = {
      {"memory.stat missing", [](auto& s, auto&) { fs::remove(s + "/memory.stat"); },
       "memory.stat: no such file"},
      {"garbage line in memory.stat",
       [](auto& s, auto&) { std::ofstream(s + "/memory.stat", std::ios::app) << "garbage\n"; },
       "memory.stat: not a key and a counter: \"garbage\""},
      {"cpu.stat without usage", [](auto& s, auto&) { Write(s + "/cpu.stat", "nr_periods 1\n"); },
       "cpu.stat: no usage_usec"},
      {"memory.max garbage", [](auto& s, auto&) { Write(s + "/memory.max", "lots\n"); },
       "memory.max: not a counter"},
      {"file too long",
       [](auto& s, auto&) { Write(s + "/memory.current", std::string(kMaxFileBytes + 1, '1')); },
       "longer than"},
      {"pids files missing",
       [](auto& s, auto&) {
         fs::remove(s + "/pids.current");
         fs::remove(s + "/pids.max");
       },
       "",
       [](const KernelCounters& c) {
         EXPECT_EQ(c.pids, std::nullopt);
         EXPECT_EQ(c.pids_limit, std::nullopt);
         EXPECT_EQ(c.memory_usage, 10485760u);
       }},
      {"garbage in io.stat and a pressure file",
       [](auto& s, auto&) {
         Write(s + "/io.stat", "8:0 garbage\n");
         Write(s + "/cpu.pressure", "some\n");
       },
       "",
       [](const KernelCounters& c) {
         EXPECT_EQ(c.io, std::nullopt);
         EXPECT_EQ(c.cpu_pressure, std::nullopt);
         EXPECT_EQ(c.io_pressure, (Pressure{125000, 62500}));
       }},
      {"memory.events without oom_kill",
       [](auto& s, auto&) { Write(s + "/memory.events", "max 1\n"); }, "",
       [](const KernelCounters& c) { EXPECT_EQ(c.oom_kills, std::nullopt); }},
      // The container stopped between the list and the read: its cgroup and process are gone.
      {"cgroup removed", [](auto& s, auto&) { fs::remove_all(s); }, "cpu.stat: no such file"},
      {"process gone", [](auto&, auto& p) { fs::remove_all(p + "/4242"); },
       "/proc/4242/net/dev: no such file"},
  };
  for (const SpoiltCase& c : cases) {
    TreeCopy tree("v2-systemd");
    Reader reader = ReaderOver(tree.root());
    utils::Result<Location> where = reader.Locate(kV2Pid);
    ASSERT_TRUE(where) << c.name << ": " << where.error().message();
    c.spoil(tree.root() + "/sys/fs/cgroup/" + std::string(kV2Scope), tree.root() + "/proc");
    utils::Result<KernelCounters> counters = reader.Read(*where);
    if (c.error.empty()) {
      ASSERT_TRUE(counters) << c.name << ": " << counters.error().message();
      c.check(*counters);
    } else {
      ASSERT_FALSE(counters) << c.name;
      EXPECT_THAT(counters.error().message(), HasSubstr(c.error)) << c.name;
    }
  }
}

TEST(CgroupReader, LocateFailsWithoutTheProcessOrItsCgroup) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"proc/4242", "/proc/4242/stat: no such file"},
      {"proc/4230", "/proc/4230/cgroup: no such file"},
      {"sys/fs/cgroup/system.slice", "no cgroup directory of process 4242"},
  };
  for (const auto& [removed, error] : cases) {
    TreeCopy tree("v2-systemd");
    fs::remove_all(tree.root() + "/" + removed);
    utils::Result<Location> where = ReaderOver(tree.root()).Locate(kV2Pid);
    ASSERT_FALSE(where) << removed;
    EXPECT_THAT(where.error().message(), HasSubstr(error)) << removed;
  }
}

}  // namespace
}  // namespace metrics::cgroup
