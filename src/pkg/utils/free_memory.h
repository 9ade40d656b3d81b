// Keeping the memory of large, short-lived buffers from staying with the process.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

namespace utils {

// Sets the allocator up for a server whose requests come with large, short-lived buffers: one
// malloc arena, so that every scrape's thread reuses what the last one freed, and buffers up to
// 32 MiB kept in it rather than mapped on their own, and no trimming on free. Back-to-back
// scrapes then touch no fresh pages (a scrape of 1,000 containers took about 1,800 page faults
// when every large buffer was mapped anew); the memory goes back to the system once scraping
// pauses (ReleaseFreeMemorySoon). Call once, at start.
void TuneAllocator();

// Runs `release` once requests have been quiet for `delay`: every Request() moves the run to
// `delay` after it, so a burst of requests costs one run, after the burst. The runs happen on a
// thread of its own, started by the constructor, so that a request never has to start one, and
// stopped by the destructor (a run due then is dropped). When the thread cannot be started (the
// process is at its thread limit), requests do nothing.
class DeferredRelease {
 public:
  using Clock = std::chrono::steady_clock;
  DeferredRelease(Clock::duration delay, std::function<void()> release);
  ~DeferredRelease();
  DeferredRelease(const DeferredRelease&) = delete;
  DeferredRelease& operator=(const DeferredRelease&) = delete;

  // False when the releasing thread could not be started.
  bool Running() const { return thread_.joinable(); }
  void Request();

 private:
  void Run();

  const Clock::duration delay_;
  const std::function<void()> release_;
  // Guards the fields below; Request() runs on any thread, Run() on the releasing thread.
  std::mutex mu_;
  std::condition_variable wake_;
  std::optional<Clock::time_point> due_;  // when the next run is due; empty when none is asked
  bool stopping_ = false;
  std::thread thread_;  // started by the constructor; read-only afterwards
};

// Starts the thread that hands free memory back; call once, at start. False when it cannot be
// started: the memory then stays with the process until it is reused.
bool StartFreeMemoryRelease();

// Hands the free pages inside malloc's arenas back to the system a second after the last
// request, off the requester's path (a walk over the arenas costs milliseconds after a scrape
// of a thousand containers). Does nothing before StartFreeMemoryRelease, and never throws.
void ReleaseFreeMemorySoon() noexcept;

}  // namespace utils
