// The engine connections kept open between requests: at most a set number, the most recently
// used handed out first, and each closed once it has been idle for the idle bound, also when
// no request comes any more. A small reaper thread does that; it starts with the first idle
// connection and ends with the pool. While it cannot be started (the process is at its thread
// limit), a connection is closed instead of kept.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <memory>
#include <thread>

#include "metrics/engine/connection.h"
#include "pkg/utils/mutex.h"

namespace metrics::engine {

class ConnectionPool {
 public:
  explicit ConnectionPool(std::chrono::milliseconds idle_timeout);
  ~ConnectionPool();
  ConnectionPool(const ConnectionPool&) = delete;
  ConnectionPool& operator=(const ConnectionPool&) = delete;

  // An idle connection, or null when none is kept.
  std::unique_ptr<EngineConnection> Take();
  // Keeps `connection` for reuse; beyond the bound, the longest idle one is closed.
  void Put(std::unique_ptr<EngineConnection> connection);
  // At most `n` idle connections are kept; extra ones are closed now.
  void SetMaxIdle(size_t n);
  size_t IdleCount() const;

 private:
  struct Idle {
    std::unique_ptr<EngineConnection> connection;
    SteadyClock::time_point since;
  };
  // Starts the reaper unless it runs; false when it cannot be started.
  bool StartReaperLocked() REQUIRES(mu_);
  // The connections to close because of a lower bound.
  std::deque<Idle> TrimLocked() REQUIRES(mu_);
  void ReapUntilStopped() EXCLUDES(mu_);

  const std::chrono::milliseconds idle_timeout_;
  mutable utils::Mutex mu_;  // guards the fields below; request threads and the reaper
  utils::CondVar changed_;
  std::deque<Idle> idle_ GUARDED_BY(mu_);  // longest idle first
  size_t max_idle_ GUARDED_BY(mu_) = 1;
  bool stopping_ GUARDED_BY(mu_) = false;
  // The reaper sleeps with no expiry to wait for (nothing was idle): only then does a Put need
  // to wake it. Otherwise it is due at the expiry of a connection at least as old as any Put
  // adds, and waking it on every request would cost two context switches each.
  bool reaper_waits_for_any_ GUARDED_BY(mu_) = false;
  std::thread reaper_ GUARDED_BY(mu_);  // started by the first Put that can start it
};

}  // namespace metrics::engine
