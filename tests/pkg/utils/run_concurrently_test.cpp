#include "pkg/utils/run_concurrently.h"

#include <gtest/gtest.h>

#include <atomic>
#include <system_error>

namespace utils {
namespace {

// Every copy takes items until none is left; how many copies ran decides nothing else.
struct Work {
  std::atomic<int> next{0};
  std::atomic<int> done{0};
  std::function<void()> task = [this] {
    while (next++ < 100) ++done;
  };
};

TEST(UtilsRunConcurrently, RunsNCopiesAndWaitsForAll) {
  for (size_t n : {0, 1, 2, 8}) {
    SCOPED_TRACE(n);
    Work work;
    EXPECT_EQ(RunConcurrently(n, work.task), std::max<size_t>(n, 1));
    EXPECT_EQ(work.done, 100);
  }
}

// A thread that cannot be started (by count: the k-th start fails) leaves the work to the
// copies there are, at least the calling thread's.
TEST(UtilsRunConcurrently, ThreadsThatCannotStartCostOnlyTheirShare) {
  for (int failing = 1; failing <= 4; ++failing) {
    SCOPED_TRACE(failing);
    Work work;
    int starts = 0;
    ThreadStarter start = [&](std::function<void()> task) {
      if (++starts == failing) {
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
      }
      return std::thread(std::move(task));
    };
    EXPECT_EQ(RunConcurrently(5, work.task, start), static_cast<size_t>(failing));
    EXPECT_EQ(work.done, 100);
  }
}

}  // namespace
}  // namespace utils
