// Containers that come and go: the set changes size within its bounds, and each new set has
// its slow, failing, broken and vanished containers.
#include "tools/engine-sim/churn.h"

#include <gtest/gtest.h>
#include <simdjson.h>

#include <thread>

#include "sim_client.h"
#include "support/process.h"

namespace enginesim_test {
namespace {

using std::chrono::milliseconds;

TEST(EngineSimChurn, ReplacesTheSetWithinItsBoundsAndFaultsTheFirstFour) {
  testing_support::TempDir dir;
  enginesim::Options options;
  options.containers = 6;
  auto sim = enginesim::Simulator::StartUnix(dir.File("engine.sock"), options);
  ASSERT_TRUE(sim.ok()) << sim.error().message();
  std::vector<enginesim::Container> first = (*sim)->Containers();

  std::vector<enginesim::Container> set;
  {
    enginesim::Churn churn(
        **sim, {.period = milliseconds(20), .max_containers = 6, .slow_stats = milliseconds(1)});
    // Bounded wait for a new set; the churn thread may run late on a loaded machine.
    for (int i = 0; i < 1000 && (set.empty() || set[0].id == first[0].id); ++i) {
      std::this_thread::sleep_for(milliseconds(10));
      set = (*sim)->Containers();
    }
  }  // stopped: the set stays as it is now
  set = (*sim)->Containers();
  ASSERT_FALSE(set.empty());
  ASSERT_NE(set[0].id, first[0].id);
  EXPECT_GE(set.size(), 3u);
  EXPECT_LE(set.size(), 6u);

  SimSession client((*sim)->DockerHost());
  auto stats = [&](size_t i) {
    return client.Get("/v1.41/containers/" + set[i].id + "/stats?stream=0");
  };
  EXPECT_EQ(stats(0).status, 200);  // slow, but answers
  EXPECT_EQ(stats(1).status, 500);
  Answer broken = stats(2);
  EXPECT_EQ(broken.status, 200);
  simdjson::dom::parser parser;
  EXPECT_NE(parser.parse(broken.body).error(), simdjson::SUCCESS) << broken.body;
  if (set.size() > 3) {
    EXPECT_EQ(stats(3).status, 404);
  }
}

}  // namespace
}  // namespace enginesim_test
