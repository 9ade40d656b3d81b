#include "metrics/event_watch.h"

#include <system_error>
#include <utility>

#include "metrics/plain_log.h"
#include "pkg/utils/duration.h"
#include "pkg/utils/until_exit.h"

namespace metrics {

namespace {

constexpr int64_t kNsPerSecond = 1'000'000'000;

int64_t UnixNanosNow() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

bool WatchSlots::Take() {
  if (taken_.fetch_add(1, std::memory_order_acq_rel) < most_) return true;
  Give();
  return false;
}

WatchSlots& ProcessWatchSlots() {
  static WatchSlots* slots = utils::NewUntilExit<WatchSlots>(kMostEventWatches);
  return *slots;
}

EventWatch::EventWatch(StatsSource& source, EventTracker& tracker, Log log,
                       EventWatchOptions options)
    : source_(source),
      tracker_(tracker),
      log_(log ? std::move(log) : Log([](std::string_view line) { ErrorLog().Print(line); })),
      options_(options) {}

EventWatch::~EventWatch() { Stop(); }

bool EventWatch::Start(Counted counted) {
  if (started_) return true;
  WatchSlots& slots = options_.slots ? *options_.slots : ProcessWatchSlots();
  if (!slots.Take()) {
    log_(
        utils::Sprintf("Not watching the event stream: %d streams are watched already, the most "
                       "at once",
                       slots.Most()));
    return false;
  }
  counted_ = std::move(counted);
  try {
    thread_ = std::thread([this] { Run(); });
  } catch (const std::system_error& e) {
    slots.Give();
    log_(utils::Sprintf("Cannot start the thread of the event stream: %s", e.what()));
    return false;
  }
  started_ = true;
  held_ = &slots;
  return true;
}

void EventWatch::Stop() {
  {
    utils::MutexLock lock(mu_);
    stopping_ = true;
  }
  wake_.NotifyAll();
  cancel_.Cancel();
  if (thread_.joinable()) thread_.join();
  if (held_) std::exchange(held_, nullptr)->Give();
}

bool EventWatch::Pause(std::chrono::milliseconds d) {
  const auto until = std::chrono::steady_clock::now() + d;
  utils::MutexLock lock(mu_);
  while (!stopping_ && wake_.WaitUntil(mu_, until)) {
  }
  return !stopping_;
}

std::optional<int64_t> EventWatch::ResumeFrom() const {
  const int64_t opened = opened_at_ns_.load(std::memory_order_acquire);
  if (opened == 0) return std::nullopt;
  return std::max(opened, tracker_.LatestEvent().value_or(0)) / kNsPerSecond;
}

utils::Error EventWatch::WatchOnce(std::optional<int64_t> since) {
  reader_.Reset();
  opened_ = false;
  const auto opened = [this] {
    int64_t none = 0;
    opened_at_ns_.compare_exchange_strong(none, UnixNanosNow(), std::memory_order_acq_rel);
    opened_ = true;
    up_.store(true, std::memory_order_release);
  };
  const auto event = [this](const ContainerEvent& e) {
    if (tracker_.Count(e) && counted_) counted_(e);
  };
  const auto problem = [this](std::string_view line) {
    log_(utils::Sprintf("Event stream: %s", line));
  };
  return source_.WatchEvents(since, cancel_, opened, [&](std::string_view bytes) -> utils::Error {
    reader_.Feed(bytes, event, problem);
    if (tracker_.TakeBoundReached()) {
      log_(utils::Sprintf(
          "Event stream: more than %d containers tracked: the series of the container whose last "
          "event is oldest go first",
          tracker_.MaxContainers()));
    }
    return {};
  });
}

// Nothing leaves the watch's thread: what throws (out of memory in a line or in the tracker)
// costs the current stream, and the watch asks again after the longest back-off.
void EventWatch::Run() noexcept {
  for (;;) {
    try {
      RunStreams();
      return;
    } catch (...) {
      up_.store(false, std::memory_order_release);
    }
    if (!Pause(options_.max_backoff)) return;
  }
}

void EventWatch::RunStreams() {
  std::chrono::milliseconds backoff = options_.first_backoff;
  for (;;) {
    utils::Error ended = WatchOnce(ResumeFrom());
    const bool was_open = opened_;
    up_.store(false, std::memory_order_release);
    outages_.fetch_add(1, std::memory_order_acq_rel);
    if (cancel_.Cancelled()) return;
    if (was_open) backoff = options_.first_backoff;
    log_(utils::Sprintf(
        "Event stream ended: %v; asking again in %s", ended,
        utils::FormatDuration(utils::Duration{std::chrono::nanoseconds(backoff).count()})));
    if (!Pause(backoff)) return;
    backoff = std::min(backoff * 2, options_.max_backoff);
  }
}

}  // namespace metrics
