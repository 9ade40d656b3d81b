// The collector inside the real program: set-up errors at start and a scrape of a simulated
// engine.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <set>
#include <string>
#include <thread>

#include "metrics/output_bounds.h"
#include "support/http_client.h"
#include "support/process.h"
#include "support/promtool.h"
#include "support/running_program.h"
#include "support/text_count.h"
#include "tools/engine-sim/simulator.h"

namespace metrics {
namespace {

using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using testing_support::ChildProcess;
using testing_support::CountOf;
using testing_support::ProcessSpec;
using testing_support::TempDir;

constexpr char kStamp[] = "[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} ";

// Escapes the regular expression characters of `text`.
std::string Literal(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (std::string_view("\\.^$|()[]{}*+?").find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
  return out;
}

TEST(MetricsProgram, EngineSetUpErrorsEndTheProcessEvenForHelp) {
  TempDir dir;
  const std::string long_path = "/" + std::string(108, 's');
  struct Case {
    std::vector<std::pair<std::string, std::string>> env;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{{"DOCKER_HOST", "docker.sock"}}, "unable to parse docker host `docker.sock`"},
      {{{"DOCKER_HOST", "npipe:////./pipe/docker_engine"}}, "protocol not available"},
      {{{"DOCKER_HOST", "unix://" + long_path}},
       "unix socket path \"" + long_path + "\" is too long"},
      {{{"DOCKER_CERT_PATH", dir.path()}},
       "could not read CA certificate \"" + dir.File("ca.pem") + "\": open " + dir.File("ca.pem") +
           ": no such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    ProcessSpec spec;
    spec.argv = {testing_support::ProgramPath(), "--help"};
    spec.env = c.env;
    spec.unset_env = {"DOCKER_HOST", "DOCKER_CERT_PATH", "DOCKER_API_VERSION"};
    ChildProcess program(spec);
    EXPECT_EQ(program.Wait(std::chrono::seconds(10)), 1);
    EXPECT_EQ(program.Stdout(), "");
    EXPECT_THAT(program.Stderr(),
                MatchesRegex(kStamp + Literal("Failed to create collector: " + c.message) + "\n"));
  }
}

// The metrics page of `program`, once it serves.
std::string Scrape(testing_support::RunningProgram& program) {
  for (int i = 0; i < 500; ++i) {
    auto reply = testing_support::Get(program.port(), "/metrics");
    if (reply.ok() && reply->status == 200) return reply->body;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ADD_FAILURE() << "no metrics page; stderr: " << program.Stderr();
  return "";
}

TEST(MetricsProgram, ScrapeOfASimulatedEngine) {
  TempDir dir;
  auto engine =
      enginesim::Simulator::StartUnix(dir.File("engine.sock"), {.containers = 2, .interfaces = 2});
  ASSERT_TRUE(engine) << engine.error().message();
  testing_support::RunningProgram program({.docker_host = (*engine)->DockerHost()});
  std::string page = Scrape(program);
  EXPECT_EQ(CountOf(page, "# TYPE container_"), 13u);
  EXPECT_THAT(page, HasSubstr("# HELP container_cpu_usage_percent CPU usage percent for the "
                              "specified container\n# TYPE container_cpu_usage_percent gauge\n"));
  EXPECT_EQ(CountOf(page, "\ncontainer_memory_usage_bytes{"), 2u);
  EXPECT_EQ(CountOf(page, "\ncontainer_net_rx_bytes{"), 4u);
  const enginesim::Container first = (*engine)->Containers()[0];
  EXPECT_THAT(page, HasSubstr("container_memory_limit{container_id=\"" + first.id +
                              "\",container_name=\"" + first.name.substr(1) + "\"}"));
  EXPECT_EQ((*engine)->Pings(), 1);
  // The exporter's own families only when asked for.
  EXPECT_EQ(CountOf(page, "brinewatch_"), 0u);
  EXPECT_EQ(CountOf(page, "process_"), 0u);
}

// With self metrics: the build, the process's families as the client libraries name them, and
// how many of the listed containers the rules watch; promtool takes the page.
TEST(MetricsProgram, SelfMetricsNameTheBuildTheProcessAndTheWatchedContainers) {
  TempDir dir;
  auto engine = enginesim::Simulator::StartUnix(dir.File("engine.sock"), {.containers = 3});
  ASSERT_TRUE(engine) << engine.error().message();
  const std::string excluded = (*engine)->Containers()[0].name.substr(1);
  testing_support::RunningProgram program(
      {.docker_host = (*engine)->DockerHost(),
       .config =
           "engine:\n  self_metrics: true\ncontainers:\n  exclude: [name=" + excluded + "]\n"});
  std::string page = Scrape(program);
  EXPECT_THAT(page,
              MatchesRegex("(.|\n)*\nbrinewatch_build_info\\{revision=\"([0-9a-f]{40}|unknown)"
                           "\",version=\"[0-9]+\\.[0-9]+\\.[0-9]+\"\\} 1\n(.|\n)*"));
  EXPECT_THAT(page, HasSubstr("\nbrinewatch_containers_listed 3\n"));
  EXPECT_THAT(page, HasSubstr("\nbrinewatch_containers_watched 2\n"));
  EXPECT_EQ(CountOf(page, "\ncontainer_memory_usage_bytes{"), 2u);
  for (const char* family :
       {"# TYPE process_cpu_seconds_total counter\n", "# TYPE process_open_fds gauge\n",
        "# TYPE process_max_fds gauge\n", "# TYPE process_virtual_memory_bytes gauge\n",
        "# TYPE process_resident_memory_bytes gauge\n",
        "# TYPE process_start_time_seconds gauge\n"}) {
    EXPECT_THAT(page, HasSubstr(family));
  }
  if (testing_support::Installed("promtool")) {
    auto [status, output] = testing_support::PromtoolCheckMetrics(dir, page);
    EXPECT_EQ(status, 0) << output;
  }
}

// Prometheus's time-out header: the answer comes within it, with the containers sampled by
// then, and the requests still running are cancelled at the engine.
TEST(MetricsProgram, ScrapeEndsByTheScrapersDeadline) {
  TempDir dir;
  auto engine = enginesim::Simulator::StartUnix(
      dir.File("engine.sock"), {.containers = 20, .stats_delay = std::chrono::milliseconds(1000)});
  ASSERT_TRUE(engine) << engine.error().message();
  testing_support::RunningProgram program(
      {.docker_host = (*engine)->DockerHost(), .config = "engine:\n  self_metrics: true\n"});
  ASSERT_TRUE(testing_support::WaitForHealthz(program.port()));

  const auto started = std::chrono::steady_clock::now();
  auto reply = testing_support::Fetch(
      program.port(),
      {.target = "/metrics", .headers = {{"X-Prometheus-Scrape-Timeout-Seconds", "3"}}});
  const auto elapsed = std::chrono::steady_clock::now() - started;
  ASSERT_TRUE(reply.ok()) << reply.error().message();
  EXPECT_EQ(reply->status, 200);
  EXPECT_LT(elapsed, std::chrono::seconds(3));
  const size_t sampled = CountOf(reply->body, "\ncontainer_memory_usage_bytes{");
  EXPECT_GE(sampled, 1u);
  EXPECT_LE(sampled, 3u);
  EXPECT_THAT(reply->body, HasSubstr("\nbrinewatch_containers_left_out{reason=\"deadline\"} " +
                                     std::to_string(20 - sampled) + "\n"));
  EXPECT_THAT(program.Stderr(),
              HasSubstr(" Scrape deadline reached: " + std::to_string(20 - sampled) +
                        " of 20 containers left out\n"));
  for (int i = 0; i < 300 && (*engine)->StatsInFlight() > 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ((*engine)->StatsInFlight(), 0);
  EXPECT_EQ((*engine)->StatsAbandoned(), 1);
  EXPECT_EQ((*engine)->StatsRequests(), static_cast<int>(sampled) + 1);
}

TEST(MetricsProgram, ScrapeWithoutEngine) {
  TempDir dir;
  const std::string host = "unix://" + dir.File("none.sock");
  testing_support::RunningProgram program({.docker_host = host});
  std::string page = Scrape(program);
  EXPECT_EQ(CountOf(page, "container_"), 0u);
  EXPECT_THAT(program.Stderr(),
              HasSubstr(" Error listing containers: Cannot connect to the Docker daemon at " +
                        host + ". Is the docker daemon running?\n"));
}

// The containers a page serves: their IDs, by their memory series.
std::set<std::string> ContainersOf(const std::string& page) {
  std::set<std::string> ids;
  const std::string key = "\ncontainer_memory_usage_bytes{container_id=\"";
  for (size_t at = page.find(key); at != std::string::npos; at = page.find(key, at + 1)) {
    const size_t start = at + key.size();
    ids.insert(page.substr(start, page.find('"', start) - start));
  }
  return ids;
}

// One scrape of the page with Prometheus's time-out header.
std::set<std::string> ScrapeWithin(unsigned short port, const std::string& timeout_seconds) {
  auto reply = testing_support::Fetch(
      port, {.target = "/metrics",
             .headers = {{"X-Prometheus-Scrape-Timeout-Seconds", timeout_seconds}}});
  EXPECT_TRUE(reply.ok() && reply->status == 200);
  return reply.ok() ? ContainersOf(reply->body) : std::set<std::string>{};
}

// The program serving a simulated engine, with more lines of its configuration file.
class ProgramOverSimulator {
 public:
  ProgramOverSimulator(const enginesim::Options& options, const std::string& config = "") {
    auto engine = enginesim::Simulator::StartUnix(dir_.File("engine.sock"), options);
    EXPECT_TRUE(engine) << engine.error().message();
    if (engine) engine_ = std::move(*engine);
    program_ = std::make_unique<testing_support::RunningProgram>(testing_support::ProgramSetup{
        .docker_host = engine_ ? engine_->DockerHost() : "unix:///nonexistent", .config = config});
    EXPECT_TRUE(testing_support::WaitForHealthz(program_->port()));
  }
  unsigned short port() const { return program_->port(); }
  std::string Stderr() const { return program_->Stderr(); }

 private:
  TempDir dir_;
  std::unique_ptr<enginesim::Simulator> engine_;
  std::unique_ptr<testing_support::RunningProgram> program_;
};

// A time-out that lets one container through a scrape (a stats answer takes 0.4 s, the pass
// may take 0.75 s): each pass begins where the one before was cut, with the containers served
// longest ago and never reached before the one whose request was cut, so consecutive scrapes
// serve every container in turn instead of the same one or two.
TEST(MetricsProgram, CutScrapesServeEveryContainerInTurn) {
  constexpr size_t kContainers = 5;
  ProgramOverSimulator program(
      {.containers = kContainers, .stats_delay = std::chrono::milliseconds(400)});
  std::set<std::string> served;
  // One pass a container, and two to spare for a pass that a loaded machine slows.
  for (size_t i = 0; i < kContainers + 2 && served.size() < kContainers; ++i) {
    std::set<std::string> page = ScrapeWithin(program.port(), "1");
    EXPECT_LT(page.size(), kContainers) << "the deadline cut no pass";
    served.insert(page.begin(), page.end());
  }
  EXPECT_EQ(served.size(), kContainers);
}

// Containers each within the output bounds whose series together would pass the bound of a
// page's label values (five of 600 interfaces, named with 4,000 bytes: about 19.5 MB of label
// values each): those beyond it are left out whole, with one line that says how many.
TEST(MetricsProgram, ThePageIsBoundedAsAWhole) {
  ProgramOverSimulator program({.containers = 5, .interfaces = 600, .name_bytes = 4000});
  auto reply = testing_support::Get(program.port(), "/metrics");
  ASSERT_TRUE(reply.ok()) << reply.error().message();
  ASSERT_EQ(reply->status, 200);
  EXPECT_EQ(ContainersOf(reply->body).size(), 3u);
  EXPECT_LT(reply->body.size(), kMaxPassLabelBytes + (size_t{8} << 20));
  EXPECT_EQ(CountOf(program.Stderr(), "Exposition bound reached"), 1u) << program.Stderr();
  EXPECT_THAT(program.Stderr(),
              HasSubstr(" Exposition bound reached: 2 of 5 containers left out, their series "
                        "beyond the 67108864 bytes of label values a scrape may carry\n"));
}

// With coalesce_scrapes, a client that allows a scrape little time beside one that allows it
// much: the long scrape never joins a pass that the short one's deadline cuts, so it gets every
// container each time.
TEST(MetricsProgram, CoalescingNeverShortensAScrape) {
  constexpr size_t kContainers = 12;
  ProgramOverSimulator program(
      {.containers = kContainers, .stats_delay = std::chrono::milliseconds(100)},
      "engine:\n  coalesce_scrapes: true\n");
  std::atomic<bool> done{false};
  std::thread hasty([&] {
    while (!done) ScrapeWithin(program.port(), "0.5");  // each pass is cut after 0.25 s
  });
  for (int i = 0; i < 3; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // while a hasty pass runs
    EXPECT_EQ(ScrapeWithin(program.port(), "10").size(), kContainers) << i;
  }
  done = true;
  hasty.join();
}

}  // namespace
}  // namespace metrics
