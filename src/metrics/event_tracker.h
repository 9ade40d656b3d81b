// What the engine's events told of each container since the exporter began watching: starts,
// exits and the last exit code, OOM events, health changes, with the container's name, image
// and copied labels as its events carry them. A container is kept until the retention has
// passed since its last event, so one that started and ended between two scrapes is still
// served; at most `max_containers` are kept, the one whose last event is oldest going first.
// An event is counted once, however often a replay after a broken stream brings it again.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <list>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "metrics/container_event.h"
#include "metrics/event_counts.h"
#include "pkg/utils/mutex.h"

namespace metrics {

// The containers tracked at most by default.
inline constexpr size_t kMaxTrackedContainers = 10000;
// The "oom" events of one container closer than this to the one counted before, with no start
// between, are one act of the OOM killer.
inline constexpr int64_t kOomBurstNs = 1'000'000'000;
// How long a container's series stay after its last event by default.
inline constexpr std::chrono::minutes kDefaultEventsRetention{15};

struct TrackedContainer {
  std::string ID;
  std::string Name;
  std::string Image;
  std::vector<std::string> LabelValues;  // of the configured label keys, "" for one it lacks
  EventCounts Counts;
};

class EventTracker {
 public:
  using Clock = std::chrono::steady_clock;

  explicit EventTracker(size_t max_containers = kMaxTrackedContainers);

  // The engine labels whose values the series carry, and how long a container stays after its
  // last event; for the events counted afterwards.
  void Configure(std::vector<std::string> label_keys, std::chrono::nanoseconds retention);
  // Counts `event` seen at `now`, unless it was counted already; false when it was.
  bool Count(const ContainerEvent& event, Clock::time_point now = Clock::now());
  // The containers kept at `now`, in the order of their last events; those past the retention
  // go first.
  std::vector<TrackedContainer> Containers(Clock::time_point now = Clock::now());
  // The time of the latest event counted, in Unix nanoseconds; nothing before the first.
  std::optional<int64_t> LatestEvent() const;
  // True once when the bound first made a container go, and again only after the tracker was
  // back under its bound: a flood of new containers costs one log line.
  bool TakeBoundReached();
  size_t MaxContainers() const { return max_containers_; }

 private:
  struct Entry {
    TrackedContainer container;
    Clock::time_point last_event;
    // The kernel's OOM notifications of one kill come as several "oom" events at once: one
    // counts until the container starts again or kOomBurst has passed.
    std::optional<int64_t> last_oom_ns;  // of the oom event counted last, in this run
  };
  using Order = std::list<Entry>;  // by last event, oldest first

  // True when the event's key was counted already; else remembers it.
  bool SeenBefore(const ContainerEvent& event) REQUIRES(mu_);
  Entry& EntryOf(const ContainerEvent& event, Clock::time_point now) REQUIRES(mu_);
  void DropExpired(Clock::time_point now) REQUIRES(mu_);

  const size_t max_containers_;
  mutable utils::Mutex mu_;  // taken by the event stream's thread and by every pass
  std::vector<std::string> label_keys_ GUARDED_BY(mu_);
  std::chrono::nanoseconds retention_ GUARDED_BY(mu_) = kDefaultEventsRetention;
  Order order_ GUARDED_BY(mu_);
  std::unordered_map<std::string, Order::iterator> by_id_ GUARDED_BY(mu_);
  std::optional<int64_t> latest_ns_ GUARDED_BY(mu_);
  // Keys of the events counted in the latest second and the one before, which a replay from
  // the latest event's second may bring again; bounded.
  std::deque<std::pair<int64_t, uint64_t>> recent_ GUARDED_BY(mu_);  // time, key, oldest first
  std::unordered_set<uint64_t> recent_keys_ GUARDED_BY(mu_);
  bool over_bound_ GUARDED_BY(mu_) = false;    // a container went for the bound, and no room since
  bool bound_notice_ GUARDED_BY(mu_) = false;  // over_bound_ began and nobody took the notice
};

}  // namespace metrics
