// The threads that run blocking handlers (Dispatch::kWorker), and how many requests may be in
// such handlers at once. A request runs on a thread of its own while fewer than the thread
// bound run; beyond it, it waits in a bounded queue for the next thread to finish, so a burst
// of scrapes makes a bounded number of threads and every one of them is still answered. A few
// threads stay a moment after their request for the next ones, so that requests in a row do not
// each start and end a thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <string>

#include "pkg/utils/mutex.h"
#include "platform/http/episode.h"
#include "platform/http/server_options.h"

namespace http {

class WorkerSlots : public std::enable_shared_from_this<WorkerSlots> {
 public:
  struct Limits {
    int max_in_progress = 0;  // requests in their handler or waiting for one; 0: no cap
    size_t max_threads = kMostWorkerThreads;
    size_t max_waiting = kMostWaitingRequests;
    size_t max_idle = kMostIdleWorkers;
    std::chrono::milliseconds idle_time = kWorkerIdleTime;
  };
  WorkerSlots(Limits limits, Reporter report);

  enum class Refusal { kNone, kAtCap, kNoThread };
  // Runs `job` on a worker thread, now or once a thread is free; the job calls HandlerDone once
  // its handler has returned. Refused at the cap on requests in progress or on waiting ones
  // (kAtCap), or when the system gives no thread and none runs that could take it (kNoThread);
  // each refusal is reported once per run of them.
  Refusal Submit(std::function<void()> job);
  // The handler of a submitted job has returned: its place under the cap is free, before its
  // reply is written, so a client that asks again on receiving it finds the place free.
  void HandlerDone();
  // Drops the jobs still waiting and waits until every worker thread has ended.
  void Stop();

 private:
  void Work(std::function<void()> job) EXCLUDES(mu_);
  // Waits, as one of the idle threads if there is room for one, until a request waits for a
  // thread or the idle time is over.
  void AwaitNextJob() REQUIRES(mu_);
  void RunJob(const std::function<void()>& job) EXCLUDES(mu_);
  bool StartThread(std::function<void()>& job) EXCLUDES(mu_);
  void Report(Severity severity, const std::string& line) const;

  const Limits limits_;
  const Reporter report_;
  Episode at_cap_;           // any thread
  Episode thread_failures_;  // any thread

  // Guards the fields below: taken by the I/O threads that submit, the workers, and Stop.
  utils::Mutex mu_;
  utils::CondVar ended_;  // a worker thread ended
  utils::CondVar work_;   // a request waits for an idle thread, or Stop was called
  std::deque<std::function<void()>> waiting_ GUARDED_BY(mu_);
  // Submitted jobs whose handler has not returned: what the cap counts.
  int in_progress_ GUARDED_BY(mu_) = 0;
  size_t threads_ GUARDED_BY(mu_) = 0;  // worker threads not yet ended, idle ones included
  size_t idle_ GUARDED_BY(mu_) = 0;     // threads waiting in AwaitNextJob
  bool stopping_ GUARDED_BY(mu_) = false;
};

}  // namespace http
