// The brinewatch-engine-sim program as a process: start, serve, stop on a signal.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include "sim_client.h"
#include "support/process.h"

namespace enginesim_test {
namespace {

using std::chrono::seconds;
using testing_support::ChildProcess;

ChildProcess StartProgram(std::vector<std::string> argv) {
  testing_support::ProcessSpec spec;
  spec.argv = std::move(argv);
  return ChildProcess(spec);
}

bool Exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

std::string DockerHostLine(const ChildProcess& p) {
  const std::string out = p.Stdout();
  const std::size_t at = out.find("DOCKER_HOST=");
  if (at == std::string::npos) return "";
  return out.substr(at + 12, out.find('\n', at) - at - 12);
}

TEST(EngineSimProgramTest, ServesOnASocketUntilSigterm) {
  testing_support::TempDir dir;
  const std::string socket = dir.File("engine.sock");
  ChildProcess p =
      StartProgram({BW_ENGINE_SIM_BINARY, "--socket", socket, "--containers", "4", "--podman"});
  ASSERT_TRUE(p.WaitForOutput("DOCKER_HOST=", seconds(10)));
  EXPECT_EQ(DockerHostLine(p), "unix://" + socket);

  SimSession client("unix://" + socket);
  const Answer list = client.Get("/v1.41/containers/json");
  EXPECT_EQ(list.status, 200);
  EXPECT_NE(list.headers.find("Libpod-Api-Version"), std::string::npos);
  std::size_t listed = 0;
  for (std::size_t at = 0; (at = list.body.find("\"Id\":", at)) != std::string::npos; ++at) {
    ++listed;
  }
  EXPECT_EQ(listed, 4u);

  p.Signal(SIGTERM);
  EXPECT_EQ(p.Wait(seconds(10)), 0);
  EXPECT_FALSE(Exists(socket));
  EXPECT_EQ(p.Stderr(), "");
}

TEST(EngineSimProgramTest, ServesOnLoopbackTcpUntilSigint) {
  ChildProcess p =
      StartProgram({BW_ENGINE_SIM_BINARY, "--listen", "127.0.0.1:0", "--api-version=1.43"});
  ASSERT_TRUE(p.WaitForOutput("DOCKER_HOST=", seconds(10)));
  const std::string host = DockerHostLine(p);
  ASSERT_TRUE(host.starts_with("tcp://127.0.0.1:")) << host;
  SimSession client(host);
  const Answer ping = client.Call("HEAD", "/_ping");
  EXPECT_EQ(ping.status, 200);
  EXPECT_NE(ping.headers.find("Api-Version: 1.43\r\n"), std::string::npos);
  p.Signal(SIGINT);
  EXPECT_EQ(p.Wait(seconds(10)), 0);
}

TEST(EngineSimProgramTest, RefusesABadCommandLine) {
  const std::vector<std::vector<std::string>> bad = {
      {},
      {"--socket", "/tmp/x.sock", "--listen", "127.0.0.1:0"},
      {"--listen", "127.0.0.1"},
      {"--listen", "127.0.0.1:0", "--containers", "many"},
      {"--listen", "127.0.0.1:0", "--interfaces", "-1"},
      {"--listen", "127.0.0.1:0", "--hostile", "polite"},
      {"--listen", "127.0.0.1:0", "--frobnicate", "1"},
      {"--socket"},
  };
  for (const auto& args : bad) {
    std::vector<std::string> argv = {BW_ENGINE_SIM_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    ChildProcess p = StartProgram(argv);
    EXPECT_EQ(p.Wait(seconds(10)), 2) << testing::PrintToString(args);
    EXPECT_NE(p.Stderr().find("Usage: brinewatch-engine-sim"), std::string::npos);
  }
}

}  // namespace
}  // namespace enginesim_test
