#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace utils {

// A one-shot event: raised once, never reset; waiters block until it is raised.
class Event {
 public:
  void Raise() {
    {
      std::lock_guard lock(mu_);
      raised_ = true;
    }
    cv_.notify_all();
  }
  void Wait() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [this] { return raised_; });
  }
  template <class Rep, class Period>
  bool WaitFor(std::chrono::duration<Rep, Period> timeout) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, timeout, [this] { return raised_; });
  }
  bool Raised() const {
    std::lock_guard lock(mu_);
    return raised_;
  }

 private:
  mutable std::mutex mu_;  // guards raised_
  std::condition_variable cv_;
  bool raised_ = false;
};

}  // namespace utils
