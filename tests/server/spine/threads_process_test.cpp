// The real binary's own threads: the one that hands freed memory back is there from set-up, so
// a scrape never has to start it.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/proc_stats.h"
#include "support/process.h"
#include "support/running_program.h"
#include "tools/engine-sim/simulator.h"

namespace {

using namespace std::chrono_literals;

// With no thread to spare beyond a scrape's own, every scrape is answered 200. Started inside
// the first scrape, the memory hand-back thread could not start there, and a scrape already
// collected was answered 500.
TEST(SpineThreads, NoThreadToSpareBeyondTheScrapesOwn) {
  constexpr int kLimit = 30;
  // The process limit counts every task of a user, so the program runs as a user of its own: no
  // other process, of this test run or of another beside it, can change the count.
  const testing_support::UnusedUser user;
  ASSERT_NE(user.uid(), 0u) << "no unused user id";
  testing_support::TempDir dir;
  dir.GiveTo(user.uid());
  auto engine = enginesim::Simulator::StartUnix(dir.File("engine.sock"), {.containers = 2});
  ASSERT_TRUE(engine.ok()) << engine.error().message();
  ::chmod(dir.File("engine.sock").c_str(), 0666);
  testing_support::RunningProgram program({.docker_host = (*engine)->DockerHost(),
                                           .user = user.uid(),
                                           .limits = {{RLIMIT_NPROC, kLimit}}});
  ASSERT_TRUE(program.Serving()) << program.Stderr();
  std::this_thread::sleep_for(300ms);  // the health check's thread, if any, ends
  const int idle = testing_support::ThreadCount(program.pid());
  // Other tasks of the same user take every place but one.
  auto sleepers = testing_support::SleepersOf(user.uid(), kLimit - idle - 1);
  ASSERT_EQ(static_cast<int>(sleepers.size()), kLimit - idle - 1);
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(program.Status("/metrics"), 200) << i << ": " << program.Stderr();
    std::this_thread::sleep_for(100ms);  // the scrape's thread ends
  }
  sleepers.clear();
  EXPECT_EQ(program.Stop(), 0);
}

}  // namespace
