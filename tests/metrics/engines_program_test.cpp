// The real program watching several simulated engines at once, named by an engines list: a glob
// over a directory of sockets, engines that appear and go away, containers of the same ID and
// name on two engines, engines that are down, silent or hostile, and the threads of many
// scrapes of many engines.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/concurrent_scrapes.h"
#include "support/http_client.h"
#include "support/process.h"
#include "support/promtool.h"
#include "support/running_program.h"
#include "support/text_count.h"
#include "tools/engine-sim/simulator.h"

namespace metrics {
namespace {

using ::testing::HasSubstr;
using testing_support::CountOf;
using testing_support::TempDir;

// Simulated engines on sockets of one temporary directory, and the entries naming them.
class SimulatedEngines {
 public:
  SimulatedEngines() { ::mkdir(dir_.File("users").c_str(), 0755); }

  // Starts an engine on the socket `file` of the directory.
  enginesim::Simulator& Start(const std::string& file, enginesim::Options options = {}) {
    auto started = enginesim::Simulator::StartUnix(dir_.File(file), options);
    EXPECT_TRUE(started.ok()) << started.error().message();
    if (!started.ok()) std::abort();
    return *(engines_[file] = std::move(*started));
  }
  // Stops the engine on `file` and removes its socket, as an engine that goes away does.
  void Stop(const std::string& file) {
    engines_.erase(file);
    ::unlink(dir_.File(file).c_str());
  }
  enginesim::Simulator& operator[](const std::string& file) { return *engines_.at(file); }
  std::string Host(const std::string& file) const { return "unix://" + dir_.File(file); }
  // An entry of the engines list, as YAML, with `more` keys of its own.
  std::string Entry(const std::string& name, const std::string& file,
                    const std::string& more = "") const {
    return "  - name: " + name + "\n    host: " + Host(file) + "\n" + more;
  }

 private:
  TempDir dir_;
  std::map<std::string, std::unique_ptr<enginesim::Simulator>> engines_;
};

// The series of `family` that carry engine="`engine`".
size_t SeriesOf(const std::string& page, const std::string& family, const std::string& engine) {
  size_t count = 0;
  for (size_t at = page.find("\n" + family + "{"); at != std::string::npos;
       at = page.find("\n" + family + "{", at + 1)) {
    const std::string line = page.substr(at + 1, page.find('\n', at + 1) - at - 1);
    count += line.find("engine=\"" + engine + "\"") != std::string::npos;
  }
  return count;
}

std::string EngineUp(const std::string& engine, int up) {
  return "brinewatch_engine_up{engine=\"" + engine + "\"} " + std::to_string(up) + "\n";
}

// Two engines by name, two more found by a glob over a directory of sockets, and the one
// DOCKER_HOST names left alone. Both named engines hold the same containers (IDs and names):
// the engine label keeps them apart.
TEST(MetricsEnginesProgram, TwoEnginesAndAGlobOverADirectoryOfSockets) {
  SimulatedEngines engines;
  engines.Start("docker.sock", {.containers = 2});
  engines.Start("podman.sock", {.containers = 2, .podman_style = true});
  engines.Start("users/1000.sock", {.containers = 1, .podman_style = true});
  engines.Start("users/1001.sock", {.containers = 3, .podman_style = true});
  enginesim::Simulator& environment = engines.Start("environment.sock", {.containers = 5});
  testing_support::RunningProgram program(
      {.docker_host = engines.Host("environment.sock"),
       .config = "engine:\n  self_metrics: true\nengines:\n" +
                 engines.Entry("docker", "docker.sock") +
                 engines.Entry("podman", "podman.sock", "    stats_concurrency: 2\n") +
                 engines.Entry("user", "users/*.sock")});
  ASSERT_TRUE(program.Serving()) << program.Stderr();
  testing_support::HttpReply reply = program.Fetch("/metrics");
  ASSERT_EQ(reply.status, 200) << reply.body;
  const std::string& page = reply.body;
  for (const auto& [engine, containers] : std::vector<std::pair<std::string, size_t>>{
           {"docker", 2}, {"podman", 2}, {"user-1000", 1}, {"user-1001", 3}}) {
    SCOPED_TRACE(engine);
    EXPECT_EQ(SeriesOf(page, "container_memory_usage_bytes", engine), containers);
    EXPECT_THAT(page, HasSubstr(EngineUp(engine, 1)));
  }
  // Every simulator makes the same containers: the first is on all four engines, the second
  // on three, each time under the same ID and name.
  const std::vector<enginesim::Container> same = engines["docker.sock"].Containers();
  for (size_t i = 0; i < same.size(); ++i) {
    EXPECT_EQ(CountOf(page, "container_memory_usage_bytes{container_id=\"" + same[i].id +
                                "\",container_name=\"" + same[i].name.substr(1) + "\""),
              4u - i);
  }
  EXPECT_EQ(CountOf(page, "container_memory_usage_bytes{"), 8u) << page;
  EXPECT_EQ(environment.ListRequests(), 0);
  if (testing_support::Installed("promtool")) {
    TempDir dir;
    auto [status, text] = testing_support::PromtoolCheckMetrics(dir, page);
    EXPECT_EQ(status, 0) << text;
  }
  EXPECT_THAT(program.log(),
              HasSubstr("Watching the engines of the engines list, DOCKER_HOST and the other "
                        "DOCKER_* variables unused: docker (" +
                        engines.Host("docker.sock") + "), podman (" + engines.Host("podman.sock") +
                        "), user-* (" + engines.Host("users/*.sock") + ")"));
}

// An engine whose socket appears is watched from the next scrape on; one whose socket goes
// away takes its series with it.
TEST(MetricsEnginesProgram, AnEngineAppearsAndVanishesBetweenScrapes) {
  SimulatedEngines engines;
  engines.Start("users/1000.sock", {.containers = 2});
  testing_support::RunningProgram program({.config = "engine:\n  self_metrics: true\nengines:\n" +
                                                     engines.Entry("user", "users/*.sock")});
  ASSERT_TRUE(program.Serving()) << program.Stderr();
  std::string page = program.Fetch("/metrics").body;
  EXPECT_EQ(SeriesOf(page, "container_memory_usage_bytes", "user-1000"), 2u);
  EXPECT_EQ(SeriesOf(page, "container_memory_usage_bytes", "user-1001"), 0u);

  engines.Start("users/1001.sock", {.containers = 3});
  page = program.Fetch("/metrics").body;
  EXPECT_EQ(SeriesOf(page, "container_memory_usage_bytes", "user-1000"), 2u);
  EXPECT_EQ(SeriesOf(page, "container_memory_usage_bytes", "user-1001"), 3u);

  engines.Stop("users/1000.sock");
  page = program.Fetch("/metrics").body;
  EXPECT_EQ(CountOf(page, "engine=\"user-1000\""), 0u) << page;
  EXPECT_EQ(SeriesOf(page, "container_memory_usage_bytes", "user-1001"), 3u);
  const std::string log = program.Stderr();
  EXPECT_EQ(CountOf(log, "engine user-1000: found at " + engines.Host("users/1000.sock")), 1u);
  EXPECT_EQ(CountOf(log, "engine user-1001: found at " + engines.Host("users/1001.sock")), 1u);
  EXPECT_EQ(CountOf(log, "engine user-1000: gone from " + engines.Host("users/1000.sock")), 1u)
      << log;
}

// A list reply naming each of `containers` twice.
std::string ListingEachTwice(const std::vector<enginesim::Container>& containers) {
  std::string body = "[";
  for (int round = 0; round < 2; ++round) {
    for (const enginesim::Container& c : containers) {
      if (body.size() > 1) body += ",";
      body += "{\"Id\":\"" + c.id + "\",\"Names\":[\"" + c.name + "\"],\"State\":\"running\"}";
    }
  }
  body += "]";
  return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nApi-Version: 1.41\r\n"
         "Content-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

// Beside an engine that answers, one that is down, one that never answers (cut by the scrape's
// deadline), one that sends no JSON and one that lists its containers twice: each costs only
// its own series, with one line naming it, and the scrape is answered with the rest.
TEST(MetricsEnginesProgram, EnginesDownSilentOrHostileCostOnlyTheirOwnSeries) {
  SimulatedEngines engines;
  engines.Start("good.sock", {.containers = 3});
  engines.Start("silent.sock").SetFault(enginesim::Route::kList, enginesim::Fault::NoAnswer());
  engines.Start("garbage.sock")
      .SetFault(enginesim::Route::kList, enginesim::Fault::MalformedJson());
  enginesim::Simulator& twice = engines.Start("twice.sock", {.containers = 2});
  twice.SetFault(enginesim::Route::kList,
                 enginesim::Fault::Raw(ListingEachTwice(twice.Containers())));
  testing_support::RunningProgram program(
      {.config = "engine:\n  self_metrics: true\nengines:\n" + engines.Entry("good", "good.sock") +
                 engines.Entry("down", "nobody.sock") + engines.Entry("silent", "silent.sock") +
                 engines.Entry("garbage", "garbage.sock") + engines.Entry("twice", "twice.sock")});
  ASSERT_TRUE(program.Serving()) << program.Stderr();
  auto reply = testing_support::Fetch(
      program.port(),
      {.target = "/metrics", .headers = {{"X-Prometheus-Scrape-Timeout-Seconds", "2"}}});
  ASSERT_TRUE(reply.ok()) << reply.error().message();
  ASSERT_EQ(reply->status, 200) << reply->body;
  const std::string& page = reply->body;
  EXPECT_EQ(SeriesOf(page, "container_memory_usage_bytes", "good"), 3u);
  EXPECT_EQ(SeriesOf(page, "container_memory_usage_bytes", "twice"), 2u);
  for (const char* engine : {"down", "silent", "garbage"}) {
    EXPECT_THAT(page, HasSubstr(EngineUp(engine, 0)));
    EXPECT_EQ(SeriesOf(page, "container_memory_usage_bytes", engine), 0u);
  }
  EXPECT_THAT(page, HasSubstr(EngineUp("good", 1)));
  EXPECT_THAT(page, HasSubstr(EngineUp("twice", 1)));
  const std::string log = program.Stderr();
  for (const std::string& line : std::vector<std::string>{
           "engine down: Error listing containers: Cannot connect to the Docker daemon",
           "engine silent: Error listing containers: ",
           "engine garbage: Error listing containers: ",
           "engine twice: Container " + twice.Containers()[0].id + " listed more than once",
           "engine twice: Container " + twice.Containers()[1].id + " listed more than once"}) {
    EXPECT_EQ(CountOf(log, line), 1u) << line << "\n" << log;
  }
  EXPECT_EQ(CountOf(log, "engine good: "), 0u) << log;
}

// Fifty scrapes at once of sixteen engines share one bounded set of stats threads: the program
// stays under 300 threads, and every scrape has every container of every engine.
TEST(MetricsEnginesProgram, ManyScrapesOfSixteenEnginesBoundTheThreads) {
  SimulatedEngines engines;
  std::string list = "engine:\n  stats_concurrency: 10\nengines:\n";
  for (int i = 0; i < 16; ++i) {
    const std::string file = "e" + std::to_string(i) + ".sock";
    engines.Start(file, {.containers = 10, .stats_delay = std::chrono::milliseconds(20)});
    list += engines.Entry("e" + std::to_string(i), file);
  }
  testing_support::RunningProgram program({.config = list});
  ASSERT_TRUE(program.Serving()) << program.Stderr();
  const testing_support::ConcurrentScrapesResult scrapes =
      testing_support::ConcurrentScrapes(program.port(), 50, program.pid());
  for (const std::string& reply : scrapes.replies) {
    ASSERT_TRUE(reply.starts_with("HTTP/1.1 200 ")) << reply.substr(0, 200);
    EXPECT_EQ(CountOf(reply, "container_memory_usage_bytes{"), 160u);
  }
  EXPECT_LE(scrapes.peak_threads, 300);
  std::cout << "50 scrapes of 16 engines at stats_concurrency 10: peak " << scrapes.peak_threads
            << " threads\n";
}

}  // namespace
}  // namespace metrics
