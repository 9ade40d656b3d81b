// scripts/run as a supervisor sees it: a signal to the script reaches the exporter, the
// simulator it started is stopped, and nothing it started outlives it.
#include <gtest/gtest.h>
#include <signal.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/http_client.h"
#include "support/listening_ports.h"
#include "support/process.h"

namespace {

using testing_support::ChildProcess;
using testing_support::ProcessSpec;
using testing_support::TempDir;

// The processes whose parent is `parent`, from /proc.
std::vector<pid_t> ChildrenOf(pid_t parent) {
  std::vector<pid_t> children;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    // "pid (comm) state ppid ...": the command may hold blanks, so read after its last ')'.
    size_t close = line.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    pid_t ppid = 0;
    if (std::sscanf(line.c_str() + close + 1, " %c %d", &state, &ppid) == 2 && ppid == parent) {
      children.push_back(std::stoi(name));
    }
  }
  return children;
}

// The TCP port a process started by `script` listens on (the exporter: the simulator listens on
// a Unix socket), once one does; 0 after about ten seconds.
unsigned short ListeningPortOfAChild(pid_t script) {
  for (int i = 0; i < 500; ++i) {
    for (pid_t child : ChildrenOf(script)) {
      std::vector<unsigned short> ports = testing_support::ListeningPorts(child);
      if (!ports.empty()) return ports.front();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return 0;
}

bool Exists(pid_t pid) { return ::kill(pid, 0) == 0 || errno != ESRCH; }

// Kills what the script started if a failed check leaves it running; declared after the
// script's ChildProcess, so it runs before that one kills the script itself.
class NoLeftovers {
 public:
  explicit NoLeftovers(const ChildProcess& script) : script_(script) {}
  ~NoLeftovers() {
    for (pid_t pid : ChildrenOf(script_.pid())) ::kill(pid, SIGKILL);
    for (pid_t pid : started_) {
      if (Exists(pid)) ::kill(pid, SIGKILL);
    }
  }
  void Remember(const std::vector<pid_t>& pids) { started_ = pids; }

 private:
  const ChildProcess& script_;
  std::vector<pid_t> started_;
};

// A copy of scripts/run beside a configuration of its own, so that the script's var/ belongs to
// the test and the exporter listens on a loopback port the system chooses.
class RunScript {
 public:
  RunScript() {
    std::filesystem::create_directories(dir_.File("scripts"));
    std::filesystem::create_directories(dir_.File("examples"));
    std::filesystem::copy_file(BW_SOURCE_DIR "/scripts/run", dir_.File("scripts/run"));
    dir_.Write("examples/brinewatch.yaml",
               "address: 127.0.0.1\nport: 0\nlog:\n  log_path: var/log/brinewatch.log\n");
  }
  ProcessSpec Spec() const {
    ProcessSpec spec;
    spec.argv = {dir_.File("scripts/run")};
    spec.env = {{"BW_RUN_BUILD_DIR", BW_BINARY_DIR},
                {"BW_RUN_ENGINE_SOCKET", dir_.File("no-engine.sock")}};
    spec.unset_env = {"DOCKER_HOST", "DOCKER_API_VERSION", "DOCKER_CERT_PATH"};
    return spec;
  }
  std::string Log() const { return testing_support::ReadFile(dir_.File("var/log/brinewatch.log")); }

 private:
  TempDir dir_;
};

TEST(RunScript, SignalReachesTheExporterAndNothingOutlivesTheScript) {
  struct Case {
    int signal;
    std::string logged;  // the exporter's own line for the signal
  };
  for (const Case& c : {Case{SIGTERM, "terminated"}, Case{SIGINT, "interrupt"}}) {
    SCOPED_TRACE(c.logged);
    RunScript run;
    ChildProcess script(run.Spec());
    NoLeftovers cleanup(script);
    const unsigned short port = ListeningPortOfAChild(script.pid());
    ASSERT_TRUE(port != 0 && testing_support::WaitForHealthz(port))
        << script.Stdout() << script.Stderr();
    EXPECT_NE(script.Stdout().find("using a simulated engine"), std::string::npos);
    std::vector<pid_t> started = ChildrenOf(script.pid());
    cleanup.Remember(started);
    EXPECT_EQ(started.size(), 2u) << "the simulator and the exporter";

    script.Signal(c.signal);
    std::optional<int> status = script.Wait(std::chrono::seconds(20));
    EXPECT_EQ(status, 0) << script.Stderr();
    EXPECT_NE(run.Log().find("service received signal: " + c.logged), std::string::npos)
        << run.Log();
    for (pid_t pid : started)
      EXPECT_FALSE(Exists(pid)) << "process " << pid << " outlived scripts/run";
  }
}

}  // namespace
