// The event watches of a process hold a thread each, and no more than their slots allow.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "metrics/event_watch.h"
#include "pkg/utils/mutex.h"

namespace metrics {
namespace {

// A source whose event stream fails at once, so that its watch waits to ask again.
class NoStream : public StatsSource {
 public:
  utils::Result<std::vector<ContainerSummary>> List(ListScope, const ListMembers&,
                                                    SourceDeadline) override {
    return std::vector<ContainerSummary>{};
  }
  SampleRequest RequestFor(OneShotStats) const override { return {}; }
  SourceResult<ContainerCounters> Counters(const ContainerSummary&, const SampleRequest&,
                                           SourceDeadline) override {
    return ContainerCounters{};
  }
  SourceResult<ContainerDetails> Details(const ContainerSummary&, SourceDeadline) override {
    return ContainerDetails{};
  }
  engine::EngineKind Kind() const override { return engine::EngineKind::kDocker; }
  void SetMaxIdle(size_t) override {}
};

class Lines {
 public:
  void Add(std::string_view line) {
    utils::MutexLock lock(mu_);
    lines_.emplace_back(line);
  }
  size_t CountOf(std::string_view part) {
    utils::MutexLock lock(mu_);
    size_t n = 0;
    for (const std::string& line : lines_) n += line.find(part) != std::string::npos;
    return n;
  }

 private:
  utils::Mutex mu_;
  std::vector<std::string> lines_ GUARDED_BY(mu_);
};

TEST(MetricsCollectorEventWatch, NoMoreWatchesHoldAThreadThanTheirSlots) {
  NoStream source;
  EventTracker tracker;
  Lines lines;
  WatchSlots slots(2);
  auto watch = [&] {
    return std::make_unique<EventWatch>(
        source, tracker, [&](std::string_view line) { lines.Add(line); },
        EventWatchOptions{.slots = &slots});
  };
  auto first = watch(), second = watch(), third = watch();
  EXPECT_TRUE(first->Start());
  EXPECT_TRUE(second->Start());
  EXPECT_FALSE(third->Start());
  EXPECT_EQ(lines.CountOf("Not watching the event stream: 2 streams are watched already"), 1u);
  // A watch that stops gives its slot back, once however often it stops.
  first->Stop();
  first->Stop();
  auto fourth = watch(), fifth = watch();
  EXPECT_TRUE(fourth->Start());
  EXPECT_FALSE(fifth->Start());
}

// What throws on the watch's thread costs that stream, never the process: the watch asks again.
TEST(MetricsCollectorEventWatch, AThrowOnItsThreadCostsOnlyThatStream) {
  NoStream source;
  EventTracker tracker;
  Lines lines;
  std::atomic<int> throws{1};
  EventWatch watch(
      source, tracker,
      [&](std::string_view line) {
        if (throws.fetch_sub(1) > 0) throw std::bad_alloc();
        lines.Add(line);
      },
      EventWatchOptions{.first_backoff = std::chrono::milliseconds(1),
                        .max_backoff = std::chrono::milliseconds(5)});
  ASSERT_TRUE(watch.Start());
  for (int i = 0; i < 1000 && lines.CountOf("Event stream ended") < 2; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_GE(lines.CountOf("Event stream ended"), 2u);
  watch.Stop();
}

}  // namespace
}  // namespace metrics
