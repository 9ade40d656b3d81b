// A run of failures of one kind, reported once: the first failure of a run says so, the ones
// after it stay quiet, and a success ends the run once failures have stopped for a while. Keeps
// a flood of refusals, or a count that keeps touching a limit, from flooding the log as well.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

namespace http {

// A success ends a run only this long after the run's last failure.
inline constexpr std::chrono::milliseconds kEpisodeQuiet = std::chrono::seconds(1);

class Episode {
 public:
  // A failure; true when it begins a new run (the caller reports it).
  bool Fail() {
    last_failure_.store(Now(), std::memory_order_relaxed);
    return !active_.exchange(true, std::memory_order_relaxed);
  }
  // A success; ends the run, if any, when the last failure is long enough ago.
  void Succeed() {
    if (!active_.load(std::memory_order_relaxed)) return;
    int64_t quiet = std::chrono::duration_cast<std::chrono::nanoseconds>(kEpisodeQuiet).count();
    if (Now() - last_failure_.load(std::memory_order_relaxed) >= quiet) {
      active_.store(false, std::memory_order_relaxed);
    }
  }

 private:
  static int64_t Now() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }

  std::atomic<bool> active_{false};       // any thread
  std::atomic<int64_t> last_failure_{0};  // any thread; steady-clock nanoseconds
};

}  // namespace http
