// The real program started as a child process on a free loopback port, its log file in a
// temporary directory; stopped with SIGTERM at destruction.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/http_client.h"
#include "support/process.h"

namespace testing_support {

class RunningProgram {
 public:
  // `docker_host` empty: a socket that nobody serves.
  RunningProgram(std::vector<std::string> args, std::string docker_host,
                 const std::string& log_level = "info") {
    dir_.Write("brinewatch.yaml", "address: 127.0.0.1\nport: " + std::to_string(port_) +
                                      "\nlog:\n  level: " + log_level +
                                      "\n  log_path: " + log_path() + "\n");
    if (docker_host.empty()) docker_host = "unix://" + dir_.File("no-engine.sock");
    ProcessSpec spec;
    spec.argv = {BW_BRINEWATCH_BINARY, "--config", dir_.File("brinewatch.yaml")};
    spec.argv.insert(spec.argv.end(), args.begin(), args.end());
    spec.env = {{"DOCKER_HOST", docker_host}};
    spec.unset_env = {"DOCKER_API_VERSION", "DOCKER_CERT_PATH"};
    process_ = std::make_unique<ChildProcess>(spec);
  }
  ~RunningProgram() {
    process_->Signal(SIGTERM);
    process_->Wait(std::chrono::seconds(5));
  }
  RunningProgram(const RunningProgram&) = delete;
  RunningProgram& operator=(const RunningProgram&) = delete;

  // Waits until the health check answers.
  bool Serving() {
    for (int i = 0; i < 1000; ++i) {
      auto reply = Get(port_, "/healthz");
      if (reply.ok() && reply->status == 200) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  // The status of one GET of `target`, 0 when the request failed.
  int Status(const std::string& target) {
    auto reply = Get(port_, target);
    EXPECT_TRUE(reply.ok()) << target << ": " << reply.error().message();
    return reply.ok() ? reply->status : 0;
  }
  std::string Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  std::string log() const { return ReadFile(log_path()); }
  std::string log_path() const { return dir_.File("brinewatch.log"); }

 private:
  TempDir dir_;
  unsigned short port_ = FreePort();
  std::unique_ptr<ChildProcess> process_;
};

}  // namespace testing_support
