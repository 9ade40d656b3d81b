#include "metrics/engine/connection_pool.h"

#include <exception>

namespace metrics::engine {

ConnectionPool::ConnectionPool(std::chrono::milliseconds idle_timeout)
    : idle_timeout_(idle_timeout) {}

ConnectionPool::~ConnectionPool() {
  {
    utils::MutexLock lock(mu_);
    stopping_ = true;
  }
  changed_.NotifyAll();
  if (reaper_.joinable()) reaper_.join();
}

std::unique_ptr<EngineConnection> ConnectionPool::Take() {
  utils::MutexLock lock(mu_);
  if (idle_.empty()) return nullptr;
  std::unique_ptr<EngineConnection> connection = std::move(idle_.back().connection);
  idle_.pop_back();
  return connection;
}

void ConnectionPool::Put(std::unique_ptr<EngineConnection> connection) {
  std::deque<Idle> closing;  // closed after the lock is released
  bool wake_reaper = false;
  {
    utils::MutexLock lock(mu_);
    if (max_idle_ == 0 || stopping_ || !StartReaperLocked()) return;
    idle_.push_back({std::move(connection), SteadyClock::now()});
    closing = TrimLocked();
    wake_reaper = reaper_waits_for_any_;
  }
  if (wake_reaper) changed_.NotifyAll();
}

void ConnectionPool::SetMaxIdle(size_t n) {
  std::deque<Idle> closing;
  utils::MutexLock lock(mu_);
  max_idle_ = n;
  closing = TrimLocked();
}

bool ConnectionPool::StartReaperLocked() {
  if (reaper_.joinable()) return true;
  try {
    reaper_ = std::thread([this] { ReapUntilStopped(); });
    return true;
  } catch (const std::exception&) {
    return false;  // std::system_error or std::bad_alloc: the connection is closed instead
  }
}

size_t ConnectionPool::IdleCount() const {
  utils::MutexLock lock(mu_);
  return idle_.size();
}

std::deque<ConnectionPool::Idle> ConnectionPool::TrimLocked() {
  std::deque<Idle> closing;
  while (idle_.size() > max_idle_) {
    closing.push_back(std::move(idle_.front()));
    idle_.pop_front();
  }
  return closing;
}

void ConnectionPool::ReapUntilStopped() {
  utils::MutexLock lock(mu_);
  while (!stopping_) {
    if (idle_.empty()) {
      reaper_waits_for_any_ = true;
      changed_.Wait(mu_);
      reaper_waits_for_any_ = false;
      continue;
    }
    SteadyClock::time_point expiry = idle_.front().since + idle_timeout_;
    if (SteadyClock::now() < expiry) {
      changed_.WaitUntil(mu_, expiry);
      continue;
    }
    Idle expired = std::move(idle_.front());
    idle_.pop_front();
    lock.Unlock();
    expired.connection.reset();
    lock.Lock();
  }
}

}  // namespace metrics::engine
