#include "pkg/utils/worker_pool.h"

#include <algorithm>
#include <exception>
#include <thread>

namespace utils {

WorkerPool::WorkerPool(size_t max_threads, Clock::duration idle_timeout, ThreadStarter start)
    : idle_timeout_(idle_timeout), start_(std::move(start)), max_threads_(max_threads) {}

WorkerPool::~WorkerPool() {
  std::unique_lock lock(mu_);
  closing_ = true;
  work_.notify_all();
  changed_.wait(lock, [this] { return threads_ == 0; });
}

void WorkerPool::SetMaxThreads(size_t max_threads) {
  std::lock_guard lock(mu_);
  max_threads_ = max_threads;
  work_.notify_all();  // idle threads beyond the bound end
}

size_t WorkerPool::MaxThreads() const {
  std::lock_guard lock(mu_);
  return max_threads_;
}

size_t WorkerPool::Threads() const {
  std::lock_guard lock(mu_);
  return threads_;
}

WorkerPool::Lent* WorkerPool::TakeCopy() {
  if (queue_.empty()) return nullptr;
  Lent* lent = queue_.front();
  queue_.pop_front();
  --lent->waiting;
  --waiting_;
  ++lent->running;
  ++lent->ran;
  if (lent->waiting > 0) queue_.push_back(lent);
  return lent;
}

void WorkerPool::Work() {
  std::unique_lock lock(mu_);
  while (!closing_ && threads_ <= max_threads_) {
    if (Lent* lent = TakeCopy()) {
      lock.unlock();
      try {
        (*lent->task)();
      } catch (...) {
        // The task reports its own failures; an exception must not end the process.
      }
      lock.lock();
      // A copy returns once the work is all taken: the others still waiting would find none.
      Drop(*lent);
      // Only the last copy's return can end the caller's wait: waking it for every copy would
      // cost it a sleep and a wake per copy.
      if (--lent->running == 0) changed_.notify_all();
      continue;
    }
    ++idle_;
    bool woken = work_.wait_for(lock, idle_timeout_, [this] {
      return closing_ || !queue_.empty() || threads_ > max_threads_;
    });
    --idle_;
    if (!woken) break;
  }
  --threads_;
  changed_.notify_all();
}

size_t WorkerPool::StartThreads(size_t n) {
  size_t started = 0;
  for (; started < n; ++started) {
    try {
      auto body = [this] { Work(); };
      std::thread thread = start_ ? start_(body) : std::thread(body);
      thread.detach();
    } catch (const std::exception&) {
      break;  // std::system_error or std::bad_alloc: the copies wait for the threads there are
    }
  }
  return started;
}

void WorkerPool::WakeIdle(size_t copies) {
  // Waking more idle threads than there are copies would have the others wake for nothing.
  if (copies >= idle_) {
    work_.notify_all();
    return;
  }
  for (size_t i = 0; i < copies; ++i) work_.notify_one();
}

void WorkerPool::Drop(Lent& lent) {
  if (lent.waiting == 0) return;
  std::erase(queue_, &lent);
  waiting_ -= lent.waiting;
  lent.waiting = 0;
}

void WorkerPool::Withdraw(Lent& lent) {
  std::unique_lock lock(mu_);
  Drop(lent);
  changed_.wait(lock, [&] { return lent.running == 0; });
}

size_t WorkerPool::RunConcurrently(size_t n, const std::function<void()>& task) {
  Lent lent{&task, n > 1 ? n - 1 : 0};
  size_t to_start = 0;
  if (lent.waiting > 0) {
    std::lock_guard lock(mu_);
    if (max_threads_ > 0) {
      queue_.push_back(&lent);
      waiting_ += lent.waiting;
      // Threads already idle take what they can; new ones are reserved here and started below.
      size_t wanted = waiting_ > idle_ ? waiting_ - idle_ : 0;
      to_start = std::min(wanted, max_threads_ > threads_ ? max_threads_ - threads_ : 0);
      threads_ += to_start;
      WakeIdle(lent.waiting);
    } else {
      lent.waiting = 0;
    }
  }
  if (to_start > 0) {
    size_t started = StartThreads(to_start);
    if (started < to_start) {
      std::lock_guard lock(mu_);
      threads_ -= to_start - started;
      changed_.notify_all();
    }
  }
  try {
    task();
  } catch (...) {
    Withdraw(lent);
    throw;
  }
  Withdraw(lent);
  return lent.ran + 1;
}

}  // namespace utils
