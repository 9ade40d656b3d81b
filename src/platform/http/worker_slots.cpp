#include "platform/http/worker_slots.h"

#include <exception>
#include <system_error>
#include <thread>
#include <utility>

#include "pkg/utils/format.h"

namespace http {

WorkerSlots::WorkerSlots(Limits limits, Reporter report)
    : limits_(limits), report_(std::move(report)) {}

WorkerSlots::Refusal WorkerSlots::Submit(std::function<void()> job) {
  utils::MutexLock lock(mu_);
  bool at_cap = limits_.max_in_progress > 0 && in_progress_ >= limits_.max_in_progress;
  // An idle thread that no earlier request has been handed to yet takes this one.
  bool to_idle = idle_ > waiting_.size();
  bool must_wait = !to_idle && threads_ >= limits_.max_threads;
  if (at_cap || (must_wait && waiting_.size() >= limits_.max_waiting)) {
    int most = at_cap ? limits_.max_in_progress : in_progress_;
    lock.Unlock();
    if (at_cap_.Fail()) {
      Report(Severity::kWarn,
             utils::Sprintf("%d requests in progress, the most allowed: answering 503 until one "
                            "ends",
                            most));
    }
    return Refusal::kAtCap;
  }
  ++in_progress_;
  if (to_idle || must_wait) {
    waiting_.push_back(std::move(job));
    if (to_idle) work_.NotifyOne();
  } else {
    ++threads_;
    lock.Unlock();
    if (!StartThread(job)) return Refusal::kNoThread;
  }
  at_cap_.Succeed();
  return Refusal::kNone;
}

// False when the system refuses another thread (a process or thread limit, no memory).
bool WorkerSlots::StartThread(std::function<void()>& job) {
  try {
    // The thread holds no copy of the job: its connection must go with it, not when an idle
    // thread ends.
    std::thread([self = shared_from_this(), job = std::move(job)]() mutable {
      self->Work(std::move(job));
    }).detach();
  } catch (const std::system_error& e) {
    {
      utils::MutexLock lock(mu_);
      --in_progress_;
      --threads_;
    }
    ended_.NotifyAll();
    if (thread_failures_.Fail()) {
      Report(Severity::kError,
             utils::Sprintf("cannot start a thread for a request: %s; answering 503", e.what()));
    }
    return false;
  }
  thread_failures_.Succeed();
  return true;
}

// A worker runs its job, then the waiting ones one after another, and ends when none waits.
void WorkerSlots::Work(std::function<void()> job) {
  for (;;) {
    RunJob(job);
    job = nullptr;  // its connection may close here, outside the lock
    utils::MutexLock lock(mu_);
    AwaitNextJob();
    if (stopping_ || waiting_.empty()) {
      --threads_;
      ended_.NotifyAll();
      return;
    }
    job = std::move(waiting_.front());
    waiting_.pop_front();
  }
}

void WorkerSlots::AwaitNextJob() {
  if (stopping_ || !waiting_.empty() || idle_ >= limits_.max_idle) return;
  ++idle_;
  const auto until = std::chrono::steady_clock::now() + limits_.idle_time;
  while (!stopping_ && waiting_.empty()) {
    if (!work_.WaitUntil(mu_, until)) break;
  }
  --idle_;
}

// The handler's own exceptions are its request's 500; one after it (out of memory handing the
// reply back) costs that request its answer, never the thread or the process.
void WorkerSlots::RunJob(const std::function<void()>& job) {
  try {
    job();
  } catch (const std::exception& e) {
    Report(Severity::kError, utils::Sprintf("http: a worker request failed: %s", e.what()));
  } catch (...) {
    Report(Severity::kError, "http: a worker request failed");
  }
}

void WorkerSlots::HandlerDone() {
  utils::MutexLock lock(mu_);
  --in_progress_;
}

void WorkerSlots::Stop() {
  std::deque<std::function<void()>> dropped;
  utils::MutexLock lock(mu_);
  stopping_ = true;
  in_progress_ -= static_cast<int>(waiting_.size());
  dropped.swap(waiting_);
  work_.NotifyAll();  // idle threads end now
  while (threads_ != 0) ended_.Wait(mu_);
  lock.Unlock();
  // The dropped jobs' connections close as their last references go, outside the lock.
}

void WorkerSlots::Report(Severity severity, const std::string& line) const {
  if (report_) report_(severity, line);
}

}  // namespace http
