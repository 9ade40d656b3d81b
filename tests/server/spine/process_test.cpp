// The real binary: start-up output, signals, exit statuses and the bind failure.
#include <gtest/gtest.h>
#include <signal.h>

#include <memory>
#include <string>

#include "support/http_client.h"
#include "support/process.h"

namespace {

using namespace std::chrono_literals;
using testing_support::ChildProcess;
using testing_support::ProcessSpec;
using testing_support::ReadFile;
using testing_support::TempDir;

// A configuration in a temporary directory: loopback, a free port, the log file beside it.
struct Instance {
  TempDir dir;
  unsigned short port = testing_support::FreePort();
  std::string log() const { return dir.File("log/brinewatch.log"); }

  explicit Instance(const std::string& extra = "") {
    dir.Write("brinewatch.yaml", "address: 127.0.0.1\nport: " + std::to_string(port) +
                                     "\nlog:\n  level: debug\n  log_path: " + log() + "\n" + extra);
  }
  std::unique_ptr<ChildProcess> Start(std::vector<std::string> args = {}) const {
    ProcessSpec spec;
    spec.argv = {BW_BRINEWATCH_BINARY, "--config", dir.File("brinewatch.yaml")};
    spec.argv.insert(spec.argv.end(), args.begin(), args.end());
    // No engine is needed for these cases; point the engine client at a socket nobody serves.
    spec.env = {{"DOCKER_HOST", "unix://" + dir.File("no-engine.sock")}};
    spec.unset_env = {"DOCKER_API_VERSION", "DOCKER_CERT_PATH", "COLUMNS"};
    return std::make_unique<ChildProcess>(spec);
  }
  std::string listening() const {
    return "Listening and serving brinewatch on [http://127.0.0.1:" + std::to_string(port) + "]\n";
  }
};

bool HealthzAnswers(unsigned short port) {
  for (int i = 0; i < 500; ++i) {
    auto reply = testing_support::Get(port, "/healthz");
    if (reply.ok() && reply->status == 200) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

TEST(SpineProcess, StopsCleanlyOnEitherSignal) {
  for (int signo : {SIGTERM, SIGINT}) {
    Instance instance;
    auto process = instance.Start();
    ASSERT_TRUE(HealthzAnswers(instance.port));
    process->Signal(signo);
    ASSERT_EQ(process->Wait(5s), 0) << process->Stderr();
    EXPECT_EQ(process->Stdout(), instance.listening() + "Shutting down server...");
    std::string log = ReadFile(instance.log());
    std::string name = signo == SIGTERM ? "terminated" : "interrupt";
    for (const std::string& line : std::vector<std::string>{"brinewatch sucessfully setup. SetUp running.", "Runing  brinewatch",
          "service received signal: " + name, "Stopping Server", "Shutting down server...",
             "Server gracefully stopped", "Exit exporter server completed"}) {
      EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
    }
    EXPECT_LT(log.find("Stopping Server"), log.find("Exit exporter server completed"));
  }
}

TEST(SpineProcess, VersionLineComesFirstOnStandardError) {
  Instance instance;
  auto process = instance.Start();
  ASSERT_TRUE(HealthzAnswers(instance.port));
  process->Signal(SIGTERM);
  ASSERT_EQ(process->Wait(5s), 0);
  EXPECT_EQ(process->Stderr().rfind("level=info msg=\"brinewatch version: 1.0.0\\n\"\n", 0), 0u)
      << process->Stderr();
}

TEST(SpineProcess, PortInUseEndsWithStatusOne) {
  Instance first;
  auto holder = first.Start();
  ASSERT_TRUE(HealthzAnswers(first.port));

  TempDir dir;
  Instance second;
  second.dir.Write("brinewatch.yaml", "address: 127.0.0.1\nport: " + std::to_string(first.port) +
                                          "\nlog:\n  log_path: " + second.log() + "\n");
  auto process = second.Start();
  ASSERT_EQ(process->Wait(5s), 1);
  std::string bind_error = "listen tcp 127.0.0.1:" + std::to_string(first.port) +
                           ": bind: address already in use";
  EXPECT_EQ(process->Stderr().substr(process->Stderr().size() - bind_error.size() - 1),
            bind_error + "\n");
  std::string log = ReadFile(second.log());
  EXPECT_NE(log.find("ListenAndServe Error: " + bind_error + "\n"), std::string::npos) << log;
  EXPECT_NE(log.find("Run error: " + bind_error), std::string::npos) << log;
  EXPECT_NE(log.find("Server gracefully stopped"), std::string::npos) << log;
  holder->Signal(SIGTERM);
  EXPECT_EQ(holder->Wait(5s), 0);
}

TEST(SpineProcess, UnusableMetricsPathFailsSetUp) {
  for (std::string path : {"\"\"", "metrics", "/healthz", "/", "/favicon.ico"}) {
    Instance instance("metricsPath: " + path + "\n");
    auto process = instance.Start();
    ASSERT_EQ(process->Wait(5s), 1) << path;
    EXPECT_EQ(testing_support::Get(instance.port, "/healthz").ok(), false) << path;
    EXPECT_NE(ReadFile(instance.log()).find("SetUp error: "), std::string::npos) << path;
  }
}

TEST(SpineProcess, SignalBeforeServingKeepsItsDefaultEffect) {
  // A process stopped while still starting ends by the signal itself, without the stop sequence.
  Instance instance;
  auto process = instance.Start();
  process->Signal(SIGTERM);
  auto status = process->Wait(5s);
  ASSERT_TRUE(status.has_value());
  if (*status == -SIGTERM) {
    EXPECT_EQ(process->Stdout().find("Shutting down server..."), std::string::npos);
  } else {
    EXPECT_EQ(*status, 0);  // the watcher was armed already: the normal stop
  }
}

}  // namespace
