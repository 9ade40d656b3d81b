#include "pkg/utils/worker_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

namespace utils {
namespace {

using namespace std::chrono_literals;

// Items taken by every copy until none is left, each held for `hold`; counts the copies that
// work at once.
struct Work {
  explicit Work(int items, std::chrono::milliseconds hold = 0ms) : items(items), hold(hold) {}
  const int items;
  const std::chrono::milliseconds hold;
  std::atomic<int> next{0};
  std::atomic<int> done{0};
  std::function<void()> task = [this] {
    while (next++ < items) {
      std::this_thread::sleep_for(hold);
      ++done;
    }
  };
};

// Copies of all callers running at once; the most seen.
struct Gauge {
  std::atomic<int> now{0};
  std::atomic<int> most{0};
  void Enter() {
    int n = ++now;
    for (int seen = most; n > seen && !most.compare_exchange_weak(seen, n);) {
    }
  }
  void Leave() { --now; }
};

// Eight callers wanting eight copies each share four threads: never more than 4 + 8 copies at
// once, every item done, and each caller gets some of the threads.
TEST(UtilsWorkerPool, CallersShareTheBoundedThreads) {
  constexpr size_t kThreads = 4;
  WorkerPool pool(kThreads);
  Gauge gauge;
  std::vector<std::thread> callers;
  std::vector<size_t> ran(8);
  std::vector<std::unique_ptr<Work>> works;
  for (size_t i = 0; i < ran.size(); ++i) works.push_back(std::make_unique<Work>(40, 2ms));
  for (size_t i = 0; i < ran.size(); ++i) {
    callers.emplace_back([&, i] {
      std::function<void()> task = [&] {
        gauge.Enter();
        works[i]->task();
        gauge.Leave();
      };
      ran[i] = pool.RunConcurrently(8, task);
    });
  }
  for (auto& caller : callers) caller.join();
  EXPECT_LE(gauge.most, static_cast<int>(kThreads + ran.size()));
  EXPECT_LE(pool.Threads(), kThreads);
  for (size_t i = 0; i < ran.size(); ++i) {
    EXPECT_EQ(works[i]->done, 40) << i;
    EXPECT_GE(ran[i], 1u) << i;
    EXPECT_LE(ran[i], 8u) << i;
  }
}

// A lone caller gets every copy it asks for when the bound allows, and no more than the bound
// otherwise; with no threads at all it works alone.
TEST(UtilsWorkerPool, ALoneCallerGetsItsCopiesUpToTheBound) {
  struct Case {
    size_t threads, copies, ran;
  };
  for (const Case& c :
       {Case{8, 5, 5}, Case{3, 8, 4}, Case{0, 8, 1}, Case{8, 1, 1}, Case{8, 0, 1}}) {
    SCOPED_TRACE(testing::Message() << c.threads << " threads, " << c.copies << " copies");
    WorkerPool pool(c.threads);
    Work work(64, 2ms);
    EXPECT_EQ(pool.RunConcurrently(c.copies, work.task), c.ran);
    EXPECT_EQ(work.done, 64);
  }
}

// Copies still waiting when the caller's own copy has done the work are dropped, and the
// pool's threads end after their idle time.
TEST(UtilsWorkerPool, WaitingCopiesAreDroppedAndIdleThreadsEnd) {
  WorkerPool pool(2, 100ms);
  Work quick(1);
  std::atomic<bool> release{false};
  std::function<void()> hold = [&] {
    while (!release) std::this_thread::sleep_for(1ms);
  };
  // Both threads held by another caller: the quick caller's lent copies never run.
  std::thread holder([&] { pool.RunConcurrently(3, hold); });
  while (pool.Threads() < 2) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(pool.RunConcurrently(4, quick.task), 1u);
  EXPECT_EQ(quick.done, 1);
  release = true;
  holder.join();
  for (int i = 0; i < 500 && pool.Threads() > 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(pool.Threads(), 0u);
}

// A thread that cannot be started (by count: the k-th start fails) and a copy that throws cost
// only their share: the work is done, and the caller's own exception reaches the caller.
TEST(UtilsWorkerPool, FailedStartsAndThrowingCopiesCostOnlyTheirShare) {
  for (int failing = 1; failing <= 3; ++failing) {
    SCOPED_TRACE(failing);
    int starts = 0;
    ThreadStarter start = [&](std::function<void()> body) {
      if (++starts >= failing) {
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
      }
      return std::thread(std::move(body));
    };
    WorkerPool pool(4, WorkerPool::kIdleTimeout, start);
    Work work(100, 1ms);
    EXPECT_EQ(pool.RunConcurrently(5, work.task), static_cast<size_t>(failing));
    EXPECT_EQ(work.done, 100);
    EXPECT_EQ(pool.Threads(), static_cast<size_t>(failing - 1));
  }
  WorkerPool pool(2);
  const std::thread::id caller = std::this_thread::get_id();
  std::function<void()> throwing = [&] {
    std::this_thread::sleep_for(20ms);
    throw std::runtime_error(std::this_thread::get_id() == caller ? "caller" : "pool");
  };
  EXPECT_THROW(pool.RunConcurrently(3, throwing), std::runtime_error);
}

}  // namespace
}  // namespace utils
