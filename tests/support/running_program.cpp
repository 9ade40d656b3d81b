#include "support/running_program.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <thread>

#include "support/listening_ports.h"

namespace testing_support {

RunningProgram::RunningProgram(const ProgramSetup& setup) {
  if (setup.user != 0) dir_.GiveTo(setup.user);
  const std::string level =
      setup.log_level.empty() ? std::string() : "  level: " + setup.log_level + "\n";
  dir_.Write("brinewatch.yaml", "address: 127.0.0.1\nport: 0\nlog:\n" + level +
                                    "  log_path: " + log_path() + "\n" + setup.config);
  ProcessSpec spec;
  // Another user may not reach the build tree; it runs a copy in its own directory.
  const std::string program = setup.user != 0 ? dir_.CopyProgram(ProgramPath()) : ProgramPath();
  spec.argv = {program, "--config", dir_.File("brinewatch.yaml")};
  spec.argv.insert(spec.argv.end(), setup.args.begin(), setup.args.end());
  spec.env = {{"DOCKER_HOST", setup.docker_host.empty() ? "unix://" + dir_.File("no-engine.sock")
                                                        : setup.docker_host}};
  spec.unset_env = {"DOCKER_API_VERSION", "DOCKER_CERT_PATH"};
  spec.user = setup.user;
  spec.limits = setup.limits;
  process_ = std::make_unique<ChildProcess>(spec);
  port_ = WaitForListeningPort(process_->pid(), std::chrono::seconds(60)).value_or(0);
}

bool RunningProgram::Serving() {
  for (int i = 0; i < 1000 && port_ != 0; ++i) {
    auto reply = Get(port_, "/healthz");
    if (reply.ok() && reply->status == 200) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

HttpReply RunningProgram::Fetch(const std::string& target) {
  auto reply = Get(port_, target);
  EXPECT_TRUE(reply.ok()) << target << ": " << reply.error().message();
  return reply.ok() ? *reply : HttpReply{};
}

std::optional<int> RunningProgram::Stop() {
  if (!stopped_) process_->Signal(SIGTERM);
  stopped_ = true;
  return process_->Wait(std::chrono::seconds(5));
}

}  // namespace testing_support
