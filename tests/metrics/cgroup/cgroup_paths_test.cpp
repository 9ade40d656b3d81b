#include "metrics/cgroup/cgroup_paths.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace metrics::cgroup {
namespace {

using ::testing::HasSubstr;
using H = CgroupPaths::Hierarchy;

constexpr std::string_view kId = "6ca816e4277403c053d4730a70787ec49bdd62625fd2c07a518452a8ed3f760c";

std::string WithId(std::string text) {
  for (size_t at; (at = text.find("ID")) != std::string::npos;) text.replace(at, 2, kId);
  return text;
}

struct PathsCase {
  std::string name;
  std::string text;
  CgroupPaths want;
};

TEST(CgroupPaths, FormsOfTheDriversAndHosts) {
  const std::string docker = WithId("/docker/ID");
  const std::vector<PathsCase> cases = {
      // Recorded from Docker 20.10 on this hybrid host (cgroupfs driver, its own parent).
      {"docker cgroupfs, hybrid",
       WithId("9:name=systemd:/bw/ID\n8:pids:/bw/ID\n4:memory:/api/1/bw/ID\n2:cpuacct:/bw/ID\n"
              "1:cpu:/bw/ID\n0::/bw/ID\n"),
       {{{"pids", WithId("/bw/ID")},
         {"memory", WithId("/api/1/bw/ID")},
         {"cpuacct", WithId("/bw/ID")},
         {"cpu", WithId("/bw/ID")}},
        WithId("/bw/ID")}},
      {"docker cgroupfs, v1 with shared hierarchies",
       WithId("12:cpu,cpuacct:/docker/ID\n11:memory:/docker/ID\n1:name=systemd:/docker/ID\n"),
       {{{"cpu,cpuacct", docker}, {"memory", docker}}, std::nullopt}},
      {"docker systemd, v1",
       WithId(
           "4:cpu,cpuacct:/system.slice/docker-ID.scope\n3:memory:/system.slice/docker-ID.scope\n"
           "0::/system.slice/docker-ID.scope\n"),
       {{{"cpu,cpuacct", WithId("/system.slice/docker-ID.scope")},
         {"memory", WithId("/system.slice/docker-ID.scope")}},
        WithId("/system.slice/docker-ID.scope")}},
      {"docker systemd, v2",
       WithId("0::/system.slice/docker-ID.scope\n"),
       {{}, WithId("/system.slice/docker-ID.scope")}},
      // Recorded from podman 4.3 here (cgroupfs manager).
      {"podman cgroupfs",
       WithId("8:pids:/libpod_parent/libpod-ID\n0::/libpod_parent/libpod-ID\n"),
       {{{"pids", WithId("/libpod_parent/libpod-ID")}}, WithId("/libpod_parent/libpod-ID")}},
      // crun puts the container's processes one level below the scope systemd made.
      {"podman systemd, v2",
       WithId("0::/machine.slice/libpod-ID.scope/container\n"),
       {{}, WithId("/machine.slice/libpod-ID.scope/container")}},
      {"the hierarchy's root", "0::/\n", {{}, "/"}},
      {"a path with a colon", "3:memory:/a:b\n", {{{"memory", "/a:b"}}, std::nullopt}},
      {"no final newline, blank lines", "\n3:memory:/m\n\n0::/u", {{{"memory", "/m"}}, "/u"}},
  };
  for (const PathsCase& c : cases) {
    utils::Result<CgroupPaths> paths = ParseCgroupPaths(c.text);
    ASSERT_TRUE(paths) << c.name << ": " << paths.error().message();
    EXPECT_EQ(*paths, c.want) << c.name;
  }
}

TEST(CgroupPaths, RefusesWhatNamesNoReachableCgroup) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "lists no cgroup"},
      {"1:name=systemd:/x\n", "lists no cgroup"},
      {"garbage\n", "not ID:CONTROLLERS:PATH"},
      {"x:memory:/a\n", "not ID:CONTROLLERS:PATH"},
      {"3:memory\n", "not ID:CONTROLLERS:PATH"},
      {"3:memory:relative\n", "outside this cgroup namespace"},
      // What a process in a cgroup namespace of its own reads for a container's cgroup.
      {"0::/../../system.slice/docker-1.scope\n", "outside this cgroup namespace"},
      {"3:memory:/a/./b\n", "outside this cgroup namespace"},
  };
  for (const auto& [text, want] : cases) {
    utils::Result<CgroupPaths> paths = ParseCgroupPaths(text);
    ASSERT_FALSE(paths) << text;
    EXPECT_THAT(paths.error().message(), HasSubstr(want)) << text;
  }
}

TEST(CgroupPaths, HierarchyHoldingAController) {
  utils::Result<CgroupPaths> paths = ParseCgroupPaths("4:cpu,cpuacct:/a\n3:memory:/b\n0::/c\n");
  ASSERT_TRUE(paths);
  ASSERT_NE(paths->V1Holding("cpuacct"), nullptr);
  EXPECT_EQ(paths->V1Holding("cpuacct")->path, "/a");
  EXPECT_EQ(paths->V1Holding("cpu")->path, "/a");
  EXPECT_EQ(paths->V1Holding("memory")->path, "/b");
  EXPECT_EQ(paths->V1Holding("cpuac"), nullptr);
  EXPECT_EQ(paths->V1Holding("pids"), nullptr);
}

}  // namespace
}  // namespace metrics::cgroup
