#include "pkg/utils/free_memory.h"

#include <malloc.h>

#include <atomic>
#include <exception>
#include <new>

#include "pkg/utils/until_exit.h"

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

DeferredRelease::DeferredRelease(Clock::duration delay, std::function<void()> release)
    : delay_(delay), release_(std::move(release)) {
  try {
    thread_ = std::thread([this] { Run(); });
  } catch (const std::exception&) {
    // std::system_error or std::bad_alloc: no thread, so requests do nothing.
  }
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
  if (!Running()) return;
  std::lock_guard lock(mu_);
  due_ = Clock::now() + delay_;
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

namespace {

// Set once by StartFreeMemoryRelease and never destroyed: its thread waits on it until the
// process ends.
std::atomic<DeferredRelease*> process_release{nullptr};

}  // namespace

bool StartFreeMemoryRelease() {
  if (DeferredRelease* started = process_release.load()) return started->Running();
  try {
    auto* release = NewUntilExit<DeferredRelease>(kQuietBeforeTrim, [] { malloc_trim(0); });
    process_release.store(release);
    return release->Running();
  } catch (const std::bad_alloc&) {
    return false;
  }
}

void ReleaseFreeMemorySoon() noexcept {
  DeferredRelease* release = process_release.load();
  if (release == nullptr) return;
  try {
    release->Request();
  } catch (const std::exception&) {
    // A lock that cannot be taken: this request's memory waits for the next one.
  }
}

}  // namespace utils
