// The engines of an engines list as one collector: what it cannot watch, and scrapes that
// overlap while an engine found by a wildcard path comes and goes.
#include "metrics/engine_set.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "collector_fixture.h"

namespace metrics {
namespace {

using metrics_test::EnvOf;

// Counts the container_memory_usage_bytes samples of each engine as they arrive: a sample
// points at its engine's descriptors, which go with the engine once it is no longer watched
// and its last pass has ended.
class MemorySamples : public prom::Sink {
 public:
  void Send(prom::ConstMetric metric) override {
    std::lock_guard lock(mu_);
    if (metric.desc->name() == "container_memory_usage_bytes") ++counts_[metric.label_values[0]];
  }
  size_t Of(const std::string& engine) {
    std::lock_guard lock(mu_);
    return counts_[engine];
  }

 private:
  std::mutex mu_;  // the engines' passes send at once
  std::map<std::string, size_t> counts_;
};

TEST(MetricsCollectorEngines, EntriesThatCannotBeWatchedAndTheFallBack) {
  testing_support::TempDir dir;
  auto single = metrics_test::CollectorFor("unix://" + dir.File("none.sock"));
  EngineSet set(single);
  std::vector<EngineProblem> problems =
      set.Configure({}, 0,
                    {{.name = "bare", .host = "docker.sock"},
                     {.name = "tls", .host = "tcp://127.0.0.1:1", .cert_path = dir.File("nowhere")},
                     {.name = "ok", .host = "unix://" + dir.File("ok.sock")}},
                    EnvOf({}));
  ASSERT_EQ(problems.size(), 2u);
  EXPECT_EQ(problems[0].name, "bare");
  EXPECT_EQ(problems[0].error.message(), "unable to parse docker host `docker.sock`");
  EXPECT_EQ(problems[1].name, "tls");
  EXPECT_EQ(set.Engines().size(), 1u);
  EXPECT_EQ(set.Engines()[0]->Name(), "ok");

  // None usable: the engine DOCKER_HOST names is watched, as without a list.
  problems = set.Configure({}, 0, {{.name = "bare", .host = "docker.sock"}}, EnvOf({}));
  EXPECT_EQ(problems.size(), 1u);
  EXPECT_TRUE(set.Engines().empty());
}

// Scrapes at once while a socket the wildcard path matches appears and goes away: each has
// every container of the fixed engine, and at most those of the found one.
TEST(MetricsCollectorEngines, OverlappingScrapesWhileAnEngineComesAndGoes) {
  testing_support::TempDir dir;
  ASSERT_EQ(::mkdir(dir.File("users").c_str(), 0755), 0);
  auto fixed = enginesim::Simulator::StartUnix(dir.File("fixed.sock"), {.containers = 3});
  ASSERT_TRUE(fixed.ok());
  EngineSet set(metrics_test::CollectorFor("unix://" + dir.File("none.sock")));
  CollectorConfig settings;
  settings.StatsConcurrency = 2;
  ASSERT_TRUE(
      set.Configure({}, 0,
                    {{.name = "fixed", .host = (*fixed)->DockerHost(), .settings = settings},
                     {.name = "user",
                      .host = "unix://" + dir.File("users") + "/*.sock",
                      .settings = settings}},
                    EnvOf({}))
          .empty());
  ::testing::internal::CaptureStderr();
  std::atomic<bool> done{false};
  std::atomic<int> incomplete{0};
  std::vector<std::thread> scrapes;
  for (int t = 0; t < 4; ++t) {
    scrapes.emplace_back([&] {
      while (!done) {
        MemorySamples sink;
        prom::ScopedPass pass({std::chrono::steady_clock::now() + std::chrono::seconds(5)});
        set.Collect(sink);
        // The found engine may stop in the middle of a pass, which then has part of it.
        if (sink.Of("fixed") != 3 || sink.Of("user-7") > 2) {
          ++incomplete;
        }
      }
    });
  }
  for (int round = 0; round < 5; ++round) {
    auto user = enginesim::Simulator::StartUnix(dir.File("users/7.sock"), {.containers = 2});
    ASSERT_TRUE(user.ok());
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    (*user)->Stop();
    ::unlink(dir.File("users/7.sock").c_str());
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
  }
  done = true;
  for (std::thread& t : scrapes) t.join();
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(incomplete, 0);
  EXPECT_NE(log.find("engine user-7: found at unix://" + dir.File("users/7.sock")),
            std::string::npos)
      << log;
  EXPECT_TRUE(set.Engines().size() == 1u);
}

}  // namespace
}  // namespace metrics
