// Keeps the engine's event stream open on a thread of its own, outside every scrape: counts
// each container event into the tracker, and when the stream ends (the engine restarts, the
// socket goes, a read fails, no byte for long) asks again, after a back-off that doubles up to
// a bound, from the second of the last event counted, so that the engine replays what happened
// meanwhile; the tracker counts a replayed event once.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "metrics/event_stream_reader.h"
#include "metrics/event_tracker.h"
#include "metrics/stats_source.h"
#include "pkg/utils/mutex.h"

namespace metrics {

// The event streams the process watches at once: each holds a thread and a connection of its
// own, and a wildcard engine path may find up to 256 engines.
inline constexpr int kMostEventWatches = 32;

// The watches that hold a thread, up to a bound. Thread-safe.
class WatchSlots {
 public:
  explicit WatchSlots(int most) : most_(most) {}
  // False when `Most()` watches hold one already.
  bool Take();
  void Give() { taken_.fetch_sub(1, std::memory_order_acq_rel); }
  int Most() const { return most_; }

 private:
  const int most_;
  std::atomic<int> taken_{0};
};

// The slots of every watch of the process, kMostEventWatches of them.
WatchSlots& ProcessWatchSlots();

struct EventWatchOptions {
  std::chrono::milliseconds first_backoff{250};
  std::chrono::milliseconds max_backoff{30000};
  WatchSlots* slots = nullptr;  // null: the process's
};

class EventWatch {
 public:
  // Called for each container event counted, from the watch's thread.
  using Counted = std::function<void(const ContainerEvent&)>;

  // Writes one line of the plain error log.
  using Log = std::function<void(std::string_view)>;

  // `source` and `tracker` must outlive the watch; `log` writes its lines (the plain error log
  // by default).
  EventWatch(StatsSource& source, EventTracker& tracker, Log log = {},
             EventWatchOptions options = {});
  // Stops the watch.
  ~EventWatch();
  EventWatch(const EventWatch&) = delete;
  EventWatch& operator=(const EventWatch&) = delete;

  // Starts the thread; false when it cannot start or every slot is taken (logged). Later calls
  // do nothing.
  bool Start(Counted counted = {});
  // Ends the stream and the thread; waits for it.
  void Stop();
  // True while a stream is open.
  bool Up() const { return up_.load(std::memory_order_acquire); }
  // How often the stream has ended since the start: an answer cached while it was up may
  // have missed an event while it was down.
  uint64_t Outages() const { return outages_.load(std::memory_order_acquire); }

 private:
  void Run() noexcept;
  // The streams one after another, with the back-off between them, until stopped.
  void RunStreams();
  // One stream, from `since`; gives why it ended.
  utils::Error WatchOnce(std::optional<int64_t> since);
  // Waits `d` unless stopped first; false once stopped.
  bool Pause(std::chrono::milliseconds d);
  // The second to ask the next stream from: of the latest event counted, or of the first
  // stream's opening; nothing before a stream opened.
  std::optional<int64_t> ResumeFrom() const;

  StatsSource& source_;
  EventTracker& tracker_;
  const Log log_;
  const EventWatchOptions options_;
  Counted counted_;  // set by Start before the thread begins
  engine::StreamCancel cancel_;
  EventStreamReader reader_;  // the watch thread's only
  std::atomic<bool> up_{false};
  std::atomic<uint64_t> outages_{0};
  std::atomic<int64_t> opened_at_ns_{0};  // when the first stream opened, Unix ns; 0 before
  bool opened_ = false;                   // the watch thread's only: the current stream is open

  utils::Mutex mu_;  // guards stopping_; the watch thread waits on it, Stop sets it
  utils::CondVar wake_;
  bool stopping_ GUARDED_BY(mu_) = false;
  bool started_ = false;        // Start and Stop run on the set-up or test thread
  WatchSlots* held_ = nullptr;  // the slot the thread holds until Stop; same threads
  std::thread thread_;
};

}  // namespace metrics
