// The real binary: start-up output, signals, exit statuses and the bind failure.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <future>
#include <memory>
#include <string>
#include <thread>

#include "support/http_client.h"
#include "support/listening_ports.h"
#include "support/process.h"
#include "tools/engine-sim/simulator.h"

namespace {

using namespace std::chrono_literals;
using testing_support::ChildProcess;
using testing_support::ProcessSpec;
using testing_support::ReadFile;
using testing_support::TempDir;

// A configuration in a temporary directory: loopback, a port the system chooses (read back once
// the program listens), the log file beside it.
struct Instance {
  TempDir dir;
  // Stays 0 until Serving has read the port back; requests need that call first.
  unsigned short port = 0;
  std::string log() const { return dir.File("log/brinewatch.log"); }

  explicit Instance(const std::string& extra = "") {
    dir.Write("brinewatch.yaml", "address: 127.0.0.1\nport: 0\nlog:\n  level: debug\n  log_path: " +
                                     log() + "\n" + extra);
  }
  std::unique_ptr<ChildProcess> Start(std::vector<std::string> args = {},
                                      std::string docker_host = "") const {
    ProcessSpec spec;
    spec.argv = {testing_support::ProgramPath(), "--config", dir.File("brinewatch.yaml")};
    spec.argv.insert(spec.argv.end(), args.begin(), args.end());
    // No engine is needed for these cases; point the engine client at a socket nobody serves.
    if (docker_host.empty()) docker_host = "unix://" + dir.File("no-engine.sock");
    spec.env = {{"DOCKER_HOST", docker_host}};
    spec.unset_env = {"DOCKER_API_VERSION", "DOCKER_CERT_PATH", "COLUMNS"};
    return std::make_unique<ChildProcess>(spec);
  }
  // Reads back the port `process` listens on and waits until its health check answers.
  bool Serving(const ChildProcess& process) {
    port = testing_support::WaitForListeningPort(process.pid(), 10s).value_or(0);
    return port != 0 && testing_support::WaitForHealthz(port);
  }
  // The announcement names the configured address and port.
  std::string listening() const {
    return "Listening and serving brinewatch on [http://127.0.0.1:0]\n";
  }
};

TEST(SpineProcess, StopsCleanlyOnEitherSignal) {
  // Each signal gets a fresh instance with its own directory, so log lines left by the first run
  // cannot satisfy the checks of the second.
  for (int signo : {SIGTERM, SIGINT}) {
    Instance instance;
    auto process = instance.Start();
    ASSERT_TRUE(instance.Serving(*process));
    process->Signal(signo);
    ASSERT_EQ(process->Wait(5s), 0) << process->Stderr();
    // Standard output is compared whole: one announcement, then the shutdown text with no newline
    // after it.
    EXPECT_EQ(process->Stdout(), instance.listening() + "Shutting down server...");
    std::string log = ReadFile(instance.log());
    std::string name = signo == SIGTERM ? "terminated" : "interrupt";
    // These texts are matched byte for byte, spelling and double space included, so a change to
    // the program's messages must be made here too.
    for (const std::string& line : std::vector<std::string>{
             "brinewatch sucessfully setup. SetUp running.", "Runing  brinewatch",
             "service received signal: " + name, "Stopping Server", "Shutting down server...",
             "Server gracefully stopped", "Exit exporter server completed"}) {
      EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
    }
    // The order means something only because the loop has checked that both lines are present: a
    // missing text gives npos, the largest position.
    EXPECT_LT(log.find("Stopping Server"), log.find("Exit exporter server completed"));
  }
}

TEST(SpineProcess, VersionLineComesFirstOnStandardError) {
  Instance instance;
  auto process = instance.Start();
  ASSERT_TRUE(instance.Serving(*process));
  process->Signal(SIGTERM);
  ASSERT_EQ(process->Wait(5s), 0);
  // Searching backwards from position 0 can match only at the very start, so a result of 0 means
  // the output begins with this line. The backslash and n inside the quotes are two literal
  // characters; the line's real newline follows the quote.
  EXPECT_EQ(process->Stderr().rfind("level=info msg=\"brinewatch version: 1.0.0\\n\"\n", 0), 0u)
      << process->Stderr();
}

TEST(SpineProcess, PortInUseEndsWithStatusOne) {
  Instance first;
  auto holder = first.Start();
  ASSERT_TRUE(first.Serving(*holder));

  TempDir dir;
  Instance second;
  // Replaces the configuration the constructor wrote, at the path Start passes to the program. The
  // port is the one the first process still holds, so binding must fail.
  second.dir.Write("brinewatch.yaml", "address: 127.0.0.1\nport: " + std::to_string(first.port) +
                                          "\nlog:\n  log_path: " + second.log() + "\n");
  auto process = second.Start();
  ASSERT_EQ(process->Wait(5s), 1);
  std::string bind_error =
      "listen tcp 127.0.0.1:" + std::to_string(first.port) + ": bind: address already in use";
  // Only the tail is compared, the error and its newline, because the version line and other
  // output may come before it.
  EXPECT_EQ(process->Stderr().substr(process->Stderr().size() - bind_error.size() - 1),
            bind_error + "\n");
  // The failure is logged twice, once by the listener and once by the run as a whole, and the stop
  // sequence still completes although the exit status is 1.
  std::string log = ReadFile(second.log());
  EXPECT_NE(log.find("ListenAndServe Error: " + bind_error + "\n"), std::string::npos) << log;
  EXPECT_NE(log.find("Run error: " + bind_error), std::string::npos) << log;
  EXPECT_NE(log.find("Server gracefully stopped"), std::string::npos) << log;
  // The holder has to live until this point, otherwise the port would be free when the second
  // process tries it.
  holder->Signal(SIGTERM);
  EXPECT_EQ(holder->Wait(5s), 0);
}

TEST(SpineProcess, UnusableMetricsPathFailsSetUp) {
  // "metrics" lacks the leading slash, and the last three are paths that other routes already
  // answer.
  for (std::string path : {"\"\"", "metrics", "/healthz", "/", "/favicon.ico"}) {
    Instance instance("metricsPath: " + path + "\n");
    auto process = instance.Start();
    // Serving is not called, since the program must end by itself. The checks below show that it
    // stopped in set-up, before announcing that it listens.
    ASSERT_EQ(process->Wait(5s), 1) << path;
    EXPECT_EQ(process->Stdout().find("Listening and serving"), std::string::npos) << path;
    EXPECT_NE(ReadFile(instance.log()).find("SetUp error: "), std::string::npos) << path;
  }
}

TEST(SpineProcess, RoutesAndMethods) {
  Instance instance;
  auto process = instance.Start();
  ASSERT_TRUE(instance.Serving(*process));
  const std::string healthz =
      "{\"status\":\"ok\",\"message\":\"brinewatch is running normally.\"}\n";
  // An empty body is an expectation too: HEAD answers carry none, and the metrics page has none
  // because no engine answers.
  struct Case {
    std::string method, target;
    int status;
    std::string content_type, body;
  } cases[] = {
      {"GET", "/healthz", 200, "application/json", healthz},
      {"POST", "/healthz", 200, "application/json", healthz},
      {"DELETE", "/healthz?verbose=1", 200, "application/json", healthz},
      {"HEAD", "/healthz", 200, "application/json", ""},
      {"GET", "/healthz/", 404, "text/plain; charset=utf-8", "404 page not found\n"},
      {"GET", "/metrics/", 404, "text/plain; charset=utf-8", "404 page not found\n"},
      {"PUT", "/nothing/here", 404, "text/plain; charset=utf-8", "404 page not found\n"},
      // Absolute-form targets are routed by their path.
      {"GET", "http://127.0.0.1/healthz", 200, "application/json", healthz},
      {"GET", "http://localhost:1/healthz/", 404, "text/plain; charset=utf-8",
       "404 page not found\n"},
      {"GET", "HTTP://localhost/metrics?x=y", 200,
       "text/plain; version=0.0.4; charset=utf-8; escaping=underscores", ""},
      // No engine answers: the scrape still completes, with no sample at all.
      {"GET", "/metrics", 200, "text/plain; version=0.0.4; charset=utf-8; escaping=underscores",
       ""},
      {"POST", "/metrics?x=y", 200,
       "text/plain; version=0.0.4; charset=utf-8; escaping=underscores", ""},
  };
  // One process answers all the cases in turn. A wrong answer is recorded and the loop goes on,
  // but a request that fails outright ends the test.
  for (const auto& c : cases) {
    auto reply = testing_support::Fetch(instance.port, {.method = c.method, .target = c.target});
    ASSERT_TRUE(reply.ok()) << c.method << " " << c.target;
    EXPECT_EQ(reply->status, c.status) << c.method << " " << c.target;
    EXPECT_EQ(reply->Header("content-type"), c.content_type) << c.method << " " << c.target;
    EXPECT_EQ(reply->body, c.body) << c.method << " " << c.target;
    if (c.status == 404) {
      EXPECT_EQ(reply->Header("x-content-type-options"), "nosniff");
    }
  }
  // The table showed that a HEAD answer has no body; its length header must still give the size of
  // the body a GET would return.
  auto head = testing_support::Fetch(instance.port, {.method = "HEAD", .target = "/healthz"});
  EXPECT_EQ(head->Header("content-length"), std::to_string(healthz.size()));
  process->Signal(SIGTERM);
  EXPECT_EQ(process->Wait(5s), 0);
}

// A scrape still waiting for a slow engine when the signal comes is cut off after the grace.
TEST(SpineProcess, ShutdownGraceRunsOutDuringASlowScrape) {
  Instance instance;
  enginesim::Options slow;
  slow.containers = 1;
  // Longer than the 4s allowed for the exit below, so the program cannot pass by simply waiting
  // for the scrape to finish.
  slow.stats_delay = 5s;
  auto engine = enginesim::Simulator::StartUnix(instance.dir.File("engine.sock"), slow);
  ASSERT_TRUE(engine.ok()) << engine.error().message();
  auto process = instance.Start({}, (*engine)->DockerHost());
  ASSERT_TRUE(instance.Serving(*process));
  // The scrape blocks, so it runs on its own thread. The loop after it waits until the engine has
  // received a stats request, which ensures the signal arrives while the scrape is hanging.
  auto scrape = std::async(std::launch::async,
                           [&] { return testing_support::Get(instance.port, "/metrics"); });
  while ((*engine)->StatsRequests() == 0) std::this_thread::sleep_for(5ms);

  // The health check is not held up by the scrape in progress.
  auto health = testing_support::Get(instance.port, "/healthz");
  ASSERT_TRUE(health.ok());
  EXPECT_EQ(health->status, 200);

  auto signalled = std::chrono::steady_clock::now();
  process->Signal(SIGINT);
  // Running out of grace is still an orderly end: the status is 0, and the log holds a warning
  // about the timeout.
  ASSERT_EQ(process->Wait(4s), 0) << process->Stderr();
  EXPECT_LT(std::chrono::steady_clock::now() - signalled, 4s);
  std::string log = ReadFile(instance.log());
  EXPECT_NE(log.find("[WARNING]"), std::string::npos) << log;
  EXPECT_NE(log.find("Server shutdown timed out"), std::string::npos) << log;
  EXPECT_NE(log.find("Exit exporter server completed"), std::string::npos) << log;
  (*engine)->Stop();
  // The scrape's result is ignored, as the program was gone before the engine answered. The wait
  // ends the thread while `instance`, which it uses by reference, still exists.
  scrape.wait();
}

TEST(SpineProcess, SignalBeforeServingKeepsItsDefaultEffect) {
  // A process stopped while still starting ends by the signal itself, without the stop sequence.
  Instance instance;
  // Serving is left out on purpose, so the signal races with start-up and either outcome below is
  // accepted.
  auto process = instance.Start();
  process->Signal(SIGTERM);
  auto status = process->Wait(5s);
  ASSERT_TRUE(status.has_value());
  // Wait reports an end by signal as the negative signal number, and a normal exit as its status.
  if (*status == -SIGTERM) {
    EXPECT_EQ(process->Stdout().find("Shutting down server..."), std::string::npos);
  } else {
    EXPECT_EQ(*status, 0);  // the watcher was armed already: the normal stop
  }
}

// Held in set-up (its log file is a FIFO nobody reads, which the first line to the log file
// waits to open), the program still ends by the signal's default effect when its parent left
// the signal ignored, as a shell does for a background job (scripts/run among them).
TEST(SpineProcess, SignalDuringSetUpEndsItEvenWhenTheParentIgnoredIt) {
  for (int signo : {SIGINT, SIGTERM}) {
    TempDir dir;
    const std::string config = dir.File("brinewatch.yaml");
    const std::string log = dir.File("brinewatch.log");
    ASSERT_EQ(::mkfifo(log.c_str(), 0600), 0);
    dir.Write("brinewatch.yaml", "address: 127.0.0.1\nport: 0\nlog:\n  log_path: " + log + "\n");
    ProcessSpec spec;
    spec.argv = {testing_support::ProgramPath(), "--config", config};
    spec.env = {{"DOCKER_HOST", "unix://" + dir.File("no-engine.sock")}};
    spec.ignored_signals = {signo};
    ChildProcess process(spec);
    ASSERT_TRUE(process.WaitForOutput("brinewatch version: ", 10s, /*on_stderr=*/true));
    std::this_thread::sleep_for(100ms);  // into the log file's open
    process.Signal(signo);
    EXPECT_EQ(process.Wait(5s), -signo) << process.Stderr();
    EXPECT_EQ(process.Stdout().find("Shutting down server..."), std::string::npos);
  }
}

}  // namespace
