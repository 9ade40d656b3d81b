#include "pkg/utils/free_memory.h"

#include <malloc.h>

namespace utils {
namespace {

constexpr int kArenas = 1;
constexpr int kMmapThreshold = 32 * 1024 * 1024;
// Freeing never trims the heap by itself: ReleaseFreeMemorySoon does, after the burst.
constexpr int kTrimThreshold = 2 * kMmapThreshold;
constexpr auto kQuietBeforeTrim = std::chrono::seconds(1);

}  // namespace

void TuneAllocator() {
  mallopt(M_ARENA_MAX, kArenas);
  mallopt(M_MMAP_THRESHOLD, kMmapThreshold);
  mallopt(M_TRIM_THRESHOLD, kTrimThreshold);
}

DeferredRelease::~DeferredRelease() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  wake_.notify_one();
  if (thread_.joinable()) thread_.join();
}

void DeferredRelease::Request() {
  std::lock_guard lock(mu_);
  due_ = Clock::now() + delay_;
  if (!thread_.joinable()) thread_ = std::thread([this] { Run(); });
  wake_.notify_one();
}

void DeferredRelease::Run() {
  std::unique_lock lock(mu_);
  for (;;) {
    wake_.wait(lock, [this] { return stopping_ || due_.has_value(); });
    // A request while waiting moves the due time later.
    while (!stopping_ && Clock::now() < *due_) wake_.wait_until(lock, *due_);
    if (stopping_) return;
    due_.reset();
    lock.unlock();
    release_();
    lock.lock();
  }
}

void ReleaseFreeMemorySoon() {
  // Never destroyed: its thread waits on it until the process ends.
  static auto* release = new DeferredRelease(kQuietBeforeTrim, [] { malloc_trim(0); });
  release->Request();
}

}  // namespace utils
