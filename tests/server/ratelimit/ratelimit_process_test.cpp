// The rate-limit options in the real program, scraping a simulated engine.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/process.h"
#include "support/running_program.h"
#include "tools/engine-sim/simulator.h"

namespace {

using namespace std::chrono_literals;

// The program with its log at debug level, scraping a simulated engine with one container.
class Exporter {
 public:
  // The simulator must start first, because its address goes into the program's setup. When it
  // fails to start, the program still runs with an empty docker_host and engine_ stays null, so
  // engine() may only be called after a successful start.
  explicit Exporter(std::vector<std::string> args) {
    auto engine = enginesim::Simulator::StartUnix(dir_.File("engine.sock"), {.containers = 1});
    EXPECT_TRUE(engine.ok()) << engine.error().message();
    if (engine.ok()) engine_ = std::move(engine.value());
    program_ = std::make_unique<testing_support::RunningProgram>(
        testing_support::ProgramSetup{.args = std::move(args),
                                      .docker_host = engine_ ? engine_->DockerHost() : "",
                                      .log_level = "debug"});
  }

  bool Serving() { return program_->Serving(); }
  int Scrape() { return program_->Status("/metrics"); }
  std::string log() const { return program_->log(); }
  enginesim::Simulator& engine() { return *engine_; }

 private:
  // Members are destroyed in reverse order: the program ends before the engine it scrapes, and the
  // directory holding the engine's socket goes last.
  testing_support::TempDir dir_;
  std::unique_ptr<enginesim::Simulator> engine_;
  std::unique_ptr<testing_support::RunningProgram> program_;
};

// The level of the file-log line that carries exactly `message`, or "" when there is none.
std::string LevelOf(const std::string& log, const std::string& message) {
  // Both ends are anchored: the prefix closes the line's header and the newline ends the message.
  // Thus "ratelimit middleware init" does not match the longer line that goes on with
  // "rateLimitInterval:".
  size_t at = log.find("]:  " + message + "\n");
  if (at == std::string::npos) return "";
  size_t start = log.rfind('\n', at);
  // Without an earlier newline the match sits on the first line. For a line starting "[INFO]" at
  // 0, the closing bracket is at 5, so 5 - 0 - 1 = 4 characters are returned.
  start = start == std::string::npos ? 0 : start + 1;
  if (log[start] != '[') return "";
  return log.substr(start + 1, log.find(']', start) - start - 1);
}

TEST(RatelimitProcess, RefusedScrapeNeverReachesTheEngine) {
  // An hour-long interval keeps a token from coming back during the test, so exactly the burst of
  // two passes.
  Exporter exporter({"--use_ratelimit", "--rate_limit_size=2", "--rate_limit_interval=1h"});
  ASSERT_TRUE(exporter.Serving());
  EXPECT_EQ(exporter.Scrape(), 200);
  EXPECT_EQ(exporter.Scrape(), 200);
  int lists = exporter.engine().ListRequests();
  // The number of stats requests is not fixed here; it is only compared with itself after the
  // refusals.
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
  // Six scrapes stay below a size of 100, so those cases pass whole, while a size of 4 with a 90s
  // interval lets four through and refuses two. The last case sets a size of zero without
  // --use_ratelimit, and the value then causes neither a limit nor an error.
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
    // The loop goes on after a refusal, so a token returning early would show up as a higher
    // count.
    for (int i = 0; i < 6; ++i) passed += exporter.Scrape() == 200;
    EXPECT_EQ(passed, c.passing);
    std::string log = exporter.log();
    if (c.interval_and_size.empty()) {
      EXPECT_EQ(log.find("ratelimit"), std::string::npos) << log;
      continue;
    }
    EXPECT_EQ(LevelOf(log, "ratelimit middleware init"), "INFO") << log;
    // The debug message ends in a newline of its own and LevelOf appends another, so this matches
    // only when an empty line follows.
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
