// Collection passes with the `containers` section: which containers cost which requests, and
// the families of the groups that need requests of their own (lifecycle, state).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "collector_fixture.h"
#include "support/fixtures.h"
#include "tools/engine-sim/containers.h"

namespace metrics {
namespace {

using enginesim::Fault;
using enginesim::Route;
using metrics_test::EngineAndCollector;
using metrics_test::kStamp;
using metrics_test::Pass;
using metrics_test::RunPass;
using ::testing::MatchesRegex;

CollectorConfig WithGroups(std::initializer_list<Group> groups) {
  CollectorConfig config;
  for (Group g : groups) config.Containers.Families.set(static_cast<size_t>(g));
  return config;
}

// How many requests of the pass named `what` ("/stats", "/json") concern container `id`.
int RequestsFor(const enginesim::Simulator& engine, const std::string& id, std::string_view what) {
  std::vector<std::string> lines = engine.RequestLines();
  return static_cast<int>(std::count_if(lines.begin(), lines.end(), [&](const std::string& line) {
    return line.find("/containers/" + id + std::string(what)) != std::string::npos;
  }));
}

// The sim's containers listed with an image and labels of their choosing.
std::string ListWith(const std::vector<enginesim::Container>& containers,
                     const std::vector<std::string>& images,
                     const std::vector<std::string>& labels) {
  std::string body = "[";
  for (size_t i = 0; i < containers.size(); ++i) {
    body += (i ? "," : "") + std::string(R"({"Id":")") + containers[i].id + R"(","Names":[")" +
            containers[i].name + R"("],"Image":")" + images[i] + R"(","Created":1797364444,)" +
            R"("State":"running","Labels":)" + labels[i] + "}";
  }
  return body + "]";
}

TEST(MetricsCollectorGroups, ExcludedContainersCostNoRequest) {
  CollectorConfig config = WithGroups({Group::kLifecycle, Group::kInfo});
  config.Containers.Filter.include = {*ParseContainerRule("label=com.docker.compose.project"),
                                      *ParseContainerRule("image=nginx:*")};
  config.Containers.Filter.exclude = {*ParseContainerRule("name=sim-3")};
  config.Containers.Labels = {"com.docker.compose.project"};
  EngineAndCollector s({.containers = 4}, config);
  ASSERT_TRUE(s.collector);
  // sim-1: compose; sim-2: nginx; sim-3: compose but excluded; sim-4: neither.
  s.engine->SetFault(
      Route::kList,
      Fault::Status(
          200, ListWith(s.engine->Containers(), {"busybox", "nginx:1.25", "busybox", "busybox"},
                        {R"({"com.docker.compose.project":"shop"})", "{}",
                         R"({"com.docker.compose.project":"shop"})", "null"})));
  Pass pass = RunPass(*s.collector);
  EXPECT_EQ(pass.log, "");
  for (size_t i : {0, 1}) {
    EXPECT_EQ(RequestsFor(*s.engine, s.Id(i), "/stats"), 1) << i;
    EXPECT_EQ(RequestsFor(*s.engine, s.Id(i), "/json"), 1) << i;
    EXPECT_GT(pass.CountFor(s.Id(i)), 0u) << i;
  }
  for (size_t i : {2, 3}) {
    EXPECT_EQ(RequestsFor(*s.engine, s.Id(i), "/stats"), 0) << i;
    EXPECT_EQ(RequestsFor(*s.engine, s.Id(i), "/json"), 0) << i;
    EXPECT_EQ(pass.CountFor(s.Id(i)), 0u) << i;
  }
  const std::string page = s.Exposition();
  EXPECT_THAT(page, ::testing::HasSubstr("container_info{container_id=\"" + s.Id(0) +
                                         "\",container_name=\"sim-1\",image=\"busybox\","
                                         "label_com_docker_compose_project=\"shop\"} 1\n"));
  EXPECT_THAT(page, ::testing::HasSubstr("container_info{container_id=\"" + s.Id(1) +
                                         "\",container_name=\"sim-2\",image=\"nginx:1.25\","
                                         "label_com_docker_compose_project=\"\"} 1\n"));
}

TEST(MetricsCollectorGroups, LifecycleFromOneInspectRequestEach) {
  EngineAndCollector s({.containers = 5}, WithGroups({Group::kLifecycle}));
  ASSERT_TRUE(s.collector);
  Pass pass = RunPass(*s.collector);
  EXPECT_EQ(pass.log, "");
  EXPECT_EQ(s.engine->InspectRequests(), 5);
  const std::vector<enginesim::Container> containers = s.engine->Containers();
  for (size_t i = 0; i < containers.size(); ++i) {
    SCOPED_TRACE(i);
    const std::string& id = containers[i].id;
    EXPECT_EQ(pass.Value("container_restarts_total", id), static_cast<double>(i % 3));
    EXPECT_EQ(pass.Value("container_oom_killed", id), i % 5 == 4 ? 1 : 0);
    const double cpus[] = {0.5, 1.5};
    if (i % 3 < 2) {
      EXPECT_EQ(pass.Value("container_cpu_limit_cores", id), cpus[i % 3]);
    }
  }
  // Health: none for sim-1; one series per status for the others, 1 for the current one.
  std::multiset<std::string> keys = pass.Keys();
  EXPECT_EQ(keys.count("container_health_status{" + s.Id(0) + ",sim-1,healthy,}"), 0u);
  EXPECT_EQ(keys.count("container_cpu_limit_cores{" + s.Id(2) + ",sim-3,}"), 0u);
  size_t health = 0;
  for (const prom::ConstMetric& sample : pass.samples) {
    if (sample.desc->name() != "container_health_status") continue;
    ++health;
    const bool current =
        (sample.label_values[0] == s.Id(1) && sample.label_values[2] == "healthy") ||
        (sample.label_values[0] == s.Id(2) && sample.label_values[2] == "unhealthy") ||
        (sample.label_values[0] == s.Id(3) && sample.label_values[2] == "starting");
    EXPECT_EQ(sample.value, current ? 1 : 0) << sample.label_values[0] << sample.label_values[2];
  }
  EXPECT_EQ(health, 3u * 3u);
  // Started 5.25 s after creation.
  const double created = pass.Value("container_start_time_seconds", s.Id(0)) - 5.25;
  EXPECT_EQ(created, std::floor(created));
}

TEST(MetricsCollectorGroups, AFailedInspectCostsOnlyTheLifecycleFamilies) {
  EngineAndCollector s({.containers = 2}, WithGroups({Group::kLifecycle}));
  ASSERT_TRUE(s.collector);
  s.engine->SetFault(Route::kInspect, Fault::NotFound().ForContainer(s.Id(1)));
  Pass pass = RunPass(*s.collector);
  EXPECT_THAT(pass.log,
              MatchesRegex(std::string(kStamp) + "Error inspecting container " + s.Id(1) +
                           ": Error response from daemon: No such container: " + s.Id(1) + "\n"));
  EXPECT_EQ(pass.CountFor(s.Id(1)), 5u + 8u);
  EXPECT_EQ(pass.CountFor(s.Id(0)), 5u + 8u + 4u);  // start, restarts, OOM, CPU limit
}

// Docker's cgroup v2 shape: the working set leaves out inactive_file, the RSS is anon.
TEST(MetricsCollectorGroups, FiguresOfCgroupV2Replies) {
  EngineAndCollector s({.containers = 2, .cgroup = 2}, WithGroups({Group::kCpu, Group::kMemory}));
  ASSERT_TRUE(s.collector);
  Pass pass = RunPass(*s.collector);
  EXPECT_EQ(pass.log, "");
  constexpr uint64_t kPage = 4096;
  const std::vector<enginesim::Container> containers = s.engine->Containers();
  for (size_t i = 0; i < containers.size(); ++i) {
    SCOPED_TRACE(i);
    const std::string& id = containers[i].id;
    // The first stats answer of each container is its sample 1.
    const enginesim::CounterSample at =
        enginesim::SampleAt({static_cast<int>(i), id, containers[i].name, 0}, 1);
    const uint64_t inactive_file = at.memory_cache - at.memory_cache / 2 / kPage * kPage;
    EXPECT_EQ(pass.Value("container_memory_working_set_bytes", id),
              static_cast<double>(at.memory_usage - inactive_file));
    EXPECT_EQ(pass.Value("container_memory_rss_bytes", id),
              static_cast<double>(at.memory_usage - at.memory_cache));
    EXPECT_DOUBLE_EQ(pass.Value("container_cpu_usage_seconds_total", id),
                     static_cast<double>(at.total_usage) / 1e9);
    EXPECT_DOUBLE_EQ(pass.Value("container_cpu_user_seconds_total", id),
                     static_cast<double>(at.user_mode) / 1e9);
    EXPECT_DOUBLE_EQ(pass.Value("container_cpu_system_seconds_total", id),
                     static_cast<double>(at.kernel_mode) / 1e9);
  }
}

TEST(MetricsCollectorGroups, StatesFromOneMoreListRequest) {
  EngineAndCollector s({.containers = 2}, WithGroups({Group::kState}));
  ASSERT_TRUE(s.collector);
  // The running list as usual, then every container as Docker 20.10 listed them.
  s.engine->SetFault(Route::kList, Fault().Times(1));
  auto all = Fault::ReplayFile(
      testing_support::EngineSamplePath("docker-20.10/14-containers-json-all-v1.41.http"));
  ASSERT_TRUE(all) << all.error().message();
  s.engine->SetFault(Route::kList, std::move(*all).Times(1));
  Pass pass = RunPass(*s.collector);
  EXPECT_EQ(pass.log, "");
  EXPECT_EQ(s.engine->ListRequests(), 2);
  std::vector<std::string> lines = s.engine->RequestLines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "GET /v1.41/containers/json?all=1"), 1);
  EXPECT_EQ(pass.Value("brinewatch_containers", "running"), 4);
  EXPECT_EQ(pass.Value("brinewatch_containers", "exited"), 1);
  EXPECT_EQ(pass.Value("brinewatch_containers", "created"), 1);
  EXPECT_EQ(pass.Value("brinewatch_containers", "dead"), 0);
  EXPECT_EQ(pass.CountFor(s.Id(0)), 5u + 8u);

  // A failed list of every container costs the counts only.
  s.engine->SetFault(Route::kList, Fault().Times(1));
  s.engine->SetFault(Route::kList, Fault::Status(500, R"({"message":"busy"})").Times(1));
  Pass failed = RunPass(*s.collector);
  EXPECT_THAT(failed.log, MatchesRegex(std::string(kStamp) +
                                       "Error listing all containers: Error response from "
                                       "daemon: busy\n"));
  EXPECT_EQ(failed.Keys().count("brinewatch_containers{running,}"), 0u);
  EXPECT_EQ(failed.CountFor(s.Id(0)), 5u + 8u);
}

}  // namespace
}  // namespace metrics
