// A bounded set of threads shared by many callers that each want a task run by several copies at
// once. A caller always runs one copy itself and lends the others to the pool; the pool's threads
// take the lent copies of all callers in turn, one copy of each caller before a second of any,
// so that callers share the threads rather than the first one taking them all. The task takes
// its work from shared state and returns when none is left, so once one copy of a caller has
// returned, that caller's copies still waiting are dropped.
//
// Threads are started when copies wait and none is idle, up to the bound, and end after a time
// idle. A thread that cannot be started (the process is at its thread limit, or out of memory)
// costs only the copies it would have run.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

#include "pkg/utils/run_concurrently.h"

namespace utils {

class WorkerPool {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr Clock::duration kIdleTimeout = std::chrono::seconds(2);

  // At most `max_threads` threads (0: none, every caller works alone); `start` starts them
  // (std::thread by default; tests make it fail).
  explicit WorkerPool(size_t max_threads, Clock::duration idle_timeout = kIdleTimeout,
                      ThreadStarter start = {});
  // Waits for the threads to end. No caller may still be in RunConcurrently.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Changes the bound; threads beyond it end once their copy returns.
  void SetMaxThreads(size_t max_threads);
  size_t MaxThreads() const;
  // Threads alive now, busy or idle.
  size_t Threads() const;

  // Runs `task` on the calling thread and lends `n - 1` copies to the pool; returns once the
  // calling thread's copy and every copy a pool thread took have returned. Gives how many copies
  // ran, the calling thread's included. An exception of a pool thread's copy is dropped: tasks
  // report their own failures.
  size_t RunConcurrently(size_t n, const std::function<void()>& task);

 private:
  // The copies one caller lends.
  struct Lent {
    const std::function<void()>* task;
    size_t waiting;      // copies no thread has taken yet
    size_t running = 0;  // copies a thread is running
    size_t ran = 0;      // copies a thread took
  };

  void Work();
  // Takes one waiting copy, moving its caller to the back of the queue; null when none waits.
  Lent* TakeCopy();
  // Wakes as many idle threads as there are `copies` to take, at most all of them.
  void WakeIdle(size_t copies);
  // Drops the copies of `lent` still waiting.
  void Drop(Lent& lent);
  // Starts up to `n` threads; gives how many started.
  size_t StartThreads(size_t n);
  // Removes `lent` from the queue and waits until no thread runs a copy of it.
  void Withdraw(Lent& lent);

  const Clock::duration idle_timeout_;
  const ThreadStarter start_;

  // Guards every field below; taken by callers and by the pool's threads.
  mutable std::mutex mu_;
  std::condition_variable work_;     // a copy waits, or the pool is closing
  std::condition_variable changed_;  // a copy returned, or a thread ended
  std::deque<Lent*> queue_;          // callers with waiting copies, in the order they are served
  size_t waiting_ = 0;               // the waiting copies of every caller
  size_t max_threads_;
  size_t threads_ = 0;  // started and not yet ended
  size_t idle_ = 0;     // threads waiting for a copy
  bool closing_ = false;
};

}  // namespace utils
