// The rate-limit options in the real program, scraping a simulated engine.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/http_client.h"
#include "support/process.h"
#include "tools/engine-sim/simulator.h"

namespace {

using namespace std::chrono_literals;
using testing_support::ChildProcess;
using testing_support::ReadFile;

// The program with its log at debug level in a temporary directory, scraping a simulated engine
// with one container.
class Exporter {
 public:
  explicit Exporter(std::vector<std::string> args) {
    auto engine = enginesim::Simulator::StartUnix(dir_.File("engine.sock"), {.containers = 1});
    EXPECT_TRUE(engine.ok()) << engine.error().message();
    if (engine.ok()) engine_ = std::move(engine.value());
    dir_.Write("brinewatch.yaml", "address: 127.0.0.1\nport: " + std::to_string(port_) +
                                      "\nlog:\n  level: debug\n  log_path: " + log_path() + "\n");
    testing_support::ProcessSpec spec;
    spec.argv = {BW_BRINEWATCH_BINARY, "--config", dir_.File("brinewatch.yaml")};
    spec.argv.insert(spec.argv.end(), args.begin(), args.end());
    spec.env = {{"DOCKER_HOST", engine_ ? engine_->DockerHost() : "unix:///nonexistent"}};
    spec.unset_env = {"DOCKER_API_VERSION", "DOCKER_CERT_PATH"};
    process_ = std::make_unique<ChildProcess>(spec);
  }
  ~Exporter() {
    process_->Signal(SIGTERM);
    process_->Wait(5s);
  }

  bool Serving() {
    for (int i = 0; i < 500; ++i) {
      auto reply = testing_support::Get(port_, "/healthz");
      if (reply.ok() && reply->status == 200) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }
  int Scrape() {
    auto reply = testing_support::Get(port_, "/metrics");
    EXPECT_TRUE(reply.ok()) << reply.error().message();
    return reply.ok() ? reply->status : 0;
  }
  std::string log() const { return ReadFile(log_path()); }
  std::string log_path() const { return dir_.File("brinewatch.log"); }
  enginesim::Simulator& engine() { return *engine_; }

 private:
  testing_support::TempDir dir_;
  unsigned short port_ = testing_support::FreePort();
  std::unique_ptr<enginesim::Simulator> engine_;
  std::unique_ptr<ChildProcess> process_;
};

// The level of the file-log line that carries exactly `message`, or "" when there is none.
std::string LevelOf(const std::string& log, const std::string& message) {
  size_t at = log.find("]:  " + message + "\n");
  if (at == std::string::npos) return "";
  size_t start = log.rfind('\n', at);
  start = start == std::string::npos ? 0 : start + 1;
  if (log[start] != '[') return "";
  return log.substr(start + 1, log.find(']', start) - start - 1);
}

TEST(RatelimitProcess, RefusedScrapeNeverReachesTheEngine) {
  Exporter exporter({"--use_ratelimit", "--rate_limit_size=2", "--rate_limit_interval=1h"});
  ASSERT_TRUE(exporter.Serving());
  EXPECT_EQ(exporter.Scrape(), 200);
  EXPECT_EQ(exporter.Scrape(), 200);
  int lists = exporter.engine().ListRequests();
  int stats = exporter.engine().StatsRequests();
  EXPECT_EQ(lists, 2);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(exporter.Scrape(), 429);
  EXPECT_EQ(exporter.engine().ListRequests(), lists);
  EXPECT_EQ(exporter.engine().StatsRequests(), stats);
}

TEST(RatelimitProcess, OptionsAreLoggedAndBadOnesLeaveTheRouteUnlimited) {
  struct Case {
    std::vector<std::string> args;
    std::string interval_and_size;  // as the debug line prints them; empty: no rate-limit lines
    std::string error;              // the creation error logged, if any
    int passing;                    // scrapes that pass out of 6
  };
  const Case cases[] = {
      {{"--use_ratelimit"}, "1s, rateLimitSize: 100", "", 6},
      {{"--use_ratelimit", "--rate_limit_interval=90s", "--rate_limit_size=4"},
       "1m30s, rateLimitSize: 4",
       "",
       4},
      {{"--use_ratelimit", "--rate_limit_interval=1.5s"}, "1.5s, rateLimitSize: 100", "", 6},
      {{"--use_ratelimit", "--rate_limit_interval=0s", "--rate_limit_size=0"},
       "0s, rateLimitSize: 0",
       "limit must be greater than zero",
       6},
      {{"--use_ratelimit", "--rate_limit_interval=-1s", "--rate_limit_size=5"},
       "-1s, rateLimitSize: 5",
       "invalid limit",
       6},
      {{"--rate_limit_size=0"}, "", "", 6},
  };
  for (const Case& c : cases) {
    std::string name;
    for (const std::string& arg : c.args) name += arg + " ";
    SCOPED_TRACE(name);
    Exporter exporter(c.args);
    ASSERT_TRUE(exporter.Serving());
    int passed = 0;
    for (int i = 0; i < 6; ++i) passed += exporter.Scrape() == 200;
    EXPECT_EQ(passed, c.passing);
    std::string log = exporter.log();
    if (c.interval_and_size.empty()) {
      EXPECT_EQ(log.find("ratelimit"), std::string::npos) << log;
      continue;
    }
    EXPECT_EQ(LevelOf(log, "ratelimit middleware init"), "INFO") << log;
    EXPECT_EQ(
        LevelOf(log, "ratelimit middleware init rateLimitInterval: " + c.interval_and_size + "\n"),
        "DEBUG")
        << log;
    if (c.error.empty()) {
      EXPECT_EQ(log.find("ratelimit middleware init error"), std::string::npos) << log;
    } else {
      EXPECT_EQ(LevelOf(log, "ratelimit middleware init error: " + c.error), "ERROR") << log;
    }
  }
}

}  // namespace
