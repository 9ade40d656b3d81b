// The real program started as a child process: its configuration file and log file in a
// temporary directory of its own, listening on 127.0.0.1 at a port the system chooses (read
// back from /proc once it listens); stopped with SIGTERM at destruction.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/http_client.h"
#include "support/process.h"

namespace testing_support {

struct ProgramSetup {
  std::vector<std::string> args{};
  std::string docker_host{};  // empty: a socket that nobody serves
  std::string log_level{};    // empty: the program's default
  std::string config{};       // more top-level keys of the configuration file, as YAML lines
  uid_t user = 0;             // as in ProcessSpec: the directory is handed to that user
  std::vector<std::pair<int, rlim_t>> limits{};
};

class RunningProgram {
 public:
  explicit RunningProgram(const ProgramSetup& setup = {});
  ~RunningProgram() { Stop(); }
  RunningProgram(const RunningProgram&) = delete;
  RunningProgram& operator=(const RunningProgram&) = delete;

  // The port it listens on; 0 when it ended or did not listen within a minute.
  unsigned short port() const { return port_; }
  pid_t pid() const { return process_->pid(); }
  // Waits until the health check answers.
  bool Serving();
  // One GET of `target`; a failed request fails the test and gives an empty reply.
  HttpReply Fetch(const std::string& target);
  // The status of one GET of `target`, 0 when the request failed.
  int Status(const std::string& target) { return Fetch(target).status; }
  std::string Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  std::string log() const { return ReadFile(log_path()); }
  std::string log_path() const { return dir_.File("brinewatch.log"); }
  std::string Stderr() const { return process_->Stderr(); }
  // Sends SIGTERM (once) and waits up to five seconds: the exit status, as ChildProcess::Wait.
  std::optional<int> Stop();

 private:
  TempDir dir_;
  std::unique_ptr<ChildProcess> process_;
  unsigned short port_ = 0;
  bool stopped_ = false;
};

}  // namespace testing_support
