#include "metrics/event_tracker.h"

#include <algorithm>
#include <functional>

namespace metrics {

namespace {

constexpr int64_t kNsPerSecond = 1'000'000'000;
// Keys of events counted within this long before the latest are kept for the replay.
constexpr int64_t kReplayWindowNs = 2 * kNsPerSecond;
// At most this many keys: a burst beyond it in two seconds may be counted twice after a replay.
constexpr size_t kMaxRecentKeys = size_t{1} << 17;

uint64_t KeyOf(const ContainerEvent& event) {
  std::string text = event.id;
  text += '\n';
  text += event.action;
  text += '\n';
  text += std::to_string(event.time_ns);
  if (event.exit_code) text += '\n' + std::to_string(*event.exit_code);
  return std::hash<std::string>{}(text);
}

void Fill(TrackedContainer& container, const ContainerEvent& event,
          const std::vector<std::string>& label_keys) {
  if (const std::string* name = event.Attribute("name")) container.Name = *name;
  if (const std::string* image = event.Attribute("image")) container.Image = *image;
  container.LabelValues.resize(label_keys.size());
  for (size_t i = 0; i < label_keys.size(); ++i) {
    if (const std::string* value = event.Attribute(label_keys[i]))
      container.LabelValues[i] = *value;
  }
}

// True when the "oom" event `event` is a new act of the OOM killer, not one more notification
// of the last.
bool NewOomKill(std::optional<int64_t>& last_oom_ns, const ContainerEvent& event) {
  if (last_oom_ns && event.time_ns >= *last_oom_ns && event.time_ns - *last_oom_ns < kOomBurstNs) {
    return false;
  }
  last_oom_ns = event.time_ns;
  return true;
}

void CountInto(EventCounts& counts, std::optional<int64_t>& last_oom_ns,
               const ContainerEvent& event) {
  using Kind = ContainerEvent::Kind;
  switch (event.kind) {
    case Kind::kStart:
      ++counts.Starts;
      last_oom_ns.reset();
      break;
    case Kind::kDie:
      ++counts.Exits;
      if (event.exit_code) counts.LastExitCode = static_cast<double>(*event.exit_code);
      break;
    case Kind::kOom:
      counts.OomEvents += NewOomKill(last_oom_ns, event);
      break;
    case Kind::kHealth:
      for (size_t i = 0; i < std::size(kCountedHealthStatuses); ++i) {
        counts.HealthChanges[i] += event.health == kCountedHealthStatuses[i];
      }
      break;
    case Kind::kOther:
      break;
  }
}

}  // namespace

EventTracker::EventTracker(size_t max_containers)
    : max_containers_(std::max<size_t>(1, max_containers)) {}

void EventTracker::Configure(std::vector<std::string> label_keys,
                             std::chrono::nanoseconds retention) {
  utils::MutexLock lock(mu_);
  label_keys_ = std::move(label_keys);
  retention_ = retention;
}

bool EventTracker::SeenBefore(const ContainerEvent& event) {
  const uint64_t key = KeyOf(event);
  if (recent_keys_.contains(key)) return true;
  recent_.emplace_back(event.time_ns, key);
  recent_keys_.insert(key);
  const int64_t latest = std::max(latest_ns_.value_or(event.time_ns), event.time_ns);
  while (!recent_.empty() &&
         (recent_.size() > kMaxRecentKeys || recent_.front().first < latest - kReplayWindowNs)) {
    recent_keys_.erase(recent_.front().second);
    recent_.pop_front();
  }
  return false;
}

EventTracker::Entry& EventTracker::EntryOf(const ContainerEvent& event, Clock::time_point now) {
  auto found = by_id_.find(event.id);
  if (found != by_id_.end()) {
    order_.splice(order_.end(), order_, found->second);
  } else {
    if (order_.size() >= max_containers_) {
      by_id_.erase(order_.front().container.ID);
      order_.pop_front();
      bound_notice_ = bound_notice_ || !over_bound_;
      over_bound_ = true;
    }
    order_.push_back(Entry{TrackedContainer{event.id, {}, {}, {}, {}}, now, {}});
    by_id_.emplace(event.id, std::prev(order_.end()));
  }
  Entry& entry = order_.back();
  entry.last_event = now;
  return entry;
}

bool EventTracker::Count(const ContainerEvent& event, Clock::time_point now) {
  utils::MutexLock lock(mu_);
  if (SeenBefore(event)) return false;
  if (!latest_ns_ || event.time_ns > *latest_ns_) latest_ns_ = event.time_ns;
  Entry& entry = EntryOf(event, now);
  Fill(entry.container, event, label_keys_);
  CountInto(entry.container.Counts, entry.last_oom_ns, event);
  return true;
}

void EventTracker::DropExpired(Clock::time_point now) {
  while (!order_.empty() && now - order_.front().last_event > retention_) {
    by_id_.erase(order_.front().container.ID);
    order_.pop_front();
  }
  if (order_.size() < max_containers_) over_bound_ = false;
}

std::vector<TrackedContainer> EventTracker::Containers(Clock::time_point now) {
  utils::MutexLock lock(mu_);
  DropExpired(now);
  std::vector<TrackedContainer> out;
  out.reserve(order_.size());
  for (const Entry& entry : order_) out.push_back(entry.container);
  return out;
}

std::optional<int64_t> EventTracker::LatestEvent() const {
  utils::MutexLock lock(mu_);
  return latest_ns_;
}

bool EventTracker::TakeBoundReached() {
  utils::MutexLock lock(mu_);
  return std::exchange(bound_notice_, false);
}

}  // namespace metrics
