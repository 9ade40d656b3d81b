// Every failing socket operation of the engine client ends in a clean error and leaves no
// descriptor behind: the n-th connect, read or write of a pass fails, for every n until a
// pass runs clean. And a client out of descriptors says so.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>

#include "fixture.h"
#include "metrics/engine/client.h"

namespace metrics::engine {
namespace {

using metrics_test::StartEngine;
using metrics_test::Transport;
using ::testing::AnyOf;
using ::testing::StartsWith;

// Fails the n-th socket operation, counting connects, reads and writes together.
class NthOperationFails : public IoFaults {
 public:
  explicit NthOperationFails(int n) : left_(n) {}
  int Inject(Op op) override {
    if (--left_ != 0) return 0;
    injected_ = true;
    return op == Op::kConnect ? ECONNREFUSED : op == Op::kRead ? ECONNRESET : EPIPE;
  }
  bool Injected() const { return injected_; }

 private:
  std::atomic<int> left_;
  std::atomic<bool> injected_{false};
};

// The outcome of one pass: the ping, the list and the stats of every container; the errors.
std::vector<std::string> Pass(EngineClient& client, const std::vector<enginesim::Container>& all) {
  std::vector<std::string> errors;
  auto keep = [&](const utils::Result<std::string>& reply) {
    if (!reply) errors.push_back(reply.error().message());
  };
  keep(client.Get("/containers/json"));
  for (const auto& c : all) keep(client.Get("/containers/" + c.id + "/stats", "stream=0"));
  return errors;
}

class MetricsEngineFaults : public ::testing::TestWithParam<Transport> {};

TEST_P(MetricsEngineFaults, EveryFailingOperationEndsCleanly) {
  testing_support::TempDir dir;
  auto engine = StartEngine(GetParam(), dir);
  ASSERT_TRUE(engine);
  const auto containers = engine->Containers();
  const int before = metrics_test::OpenDescriptors();
  const std::string cannot_connect = "Cannot connect to the Docker daemon at " +
                                     engine->DockerHost() + ". Is the docker daemon running?";
  bool clean = false;
  int n = 1;
  for (; n <= 100 && !clean; ++n) {
    SCOPED_TRACE(n);
    auto faults = std::make_shared<NthOperationFails>(n);
    {
      auto client =
          metrics_test::ClientFor({{"DOCKER_HOST", engine->DockerHost()}}, {.faults = faults});
      ASSERT_TRUE(client);
      for (const std::string& error : Pass(*client, containers)) {
        EXPECT_THAT(error, AnyOf(cannot_connect, StartsWith("error during connect: ")));
        EXPECT_EQ(error.find('\n'), std::string::npos) << error;
      }
      // A pass after the fault is served in full.
      EXPECT_TRUE(Pass(*client, containers).empty());
      EXPECT_LE(client->IdleConnections(), 1u);
    }
    EXPECT_EQ(metrics_test::DescriptorsSettleAt(before), before);
    clean = !faults->Injected();
  }
  EXPECT_TRUE(clean) << "still failing after " << n << " operations";
  EXPECT_GT(n, 6);  // ping, list and three stats: at least one write and one read each
}

INSTANTIATE_TEST_SUITE_P(Transports, MetricsEngineFaults,
                         ::testing::Values(Transport::kUnix, Transport::kTcp),
                         metrics_test::TransportName);

// The message of a list request from a child process that has no descriptor left.
std::string ListErrorWithoutDescriptors(const std::string& docker_host) {
  return testing_support::TextFromChild([&](int out) -> std::string {
    auto client = EngineClient::FromEnvironment(
        metrics_test::EnvOf({{"DOCKER_HOST", docker_host}, {"DOCKER_API_VERSION", "1.41"}}));
    // Every descriptor number below the limit is taken.
    for (int fd = 0; fd < out; ++fd) {
      if (fcntl(fd, F_GETFD) < 0) dup2(out, fd);
    }
    rlimit limit{static_cast<rlim_t>(out + 1), static_cast<rlim_t>(out + 1)};
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0) return "setrlimit failed";
    auto reply = (*client)->Get("/containers/json");
    return reply ? "(no error)" : reply.error().message();
  });
}

TEST(MetricsEngineClientUnix, OutOfDescriptorsSaysSo) {
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizer runtimes open descriptors of their own to check memory, so with none left
  // they report false errors; the plain build runs this test.
  GTEST_SKIP() << "needs free descriptors under the sanitizers";
#endif
  testing_support::TempDir dir;
  auto engine = StartEngine(Transport::kUnix, dir);
  ASSERT_TRUE(engine);
  EXPECT_EQ(ListErrorWithoutDescriptors(engine->DockerHost()),
            "error during connect: Get \"http://docker/v1.41/containers/json\": socket: too many "
            "open files");
}

}  // namespace
}  // namespace metrics::engine
