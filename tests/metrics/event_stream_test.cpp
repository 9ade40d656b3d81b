// The event stream's pieces without a socket: decoding the lines both engines write, splitting
// a stream into bounded lines, and the tracker's counts, retention, bound and replays.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "metrics/event_stream_reader.h"
#include "metrics/event_tracker.h"
#include "tools/engine-sim/events.h"

namespace {

using metrics::ContainerEvent;
using metrics::EventStreamReader;
using metrics::EventTracker;
using Kind = ContainerEvent::Kind;

constexpr char kId[] = "4f6d3c0e2a5b";

std::string Line(const std::string& action, enginesim::Style style, std::optional<int> exit = {},
                 std::vector<std::pair<std::string, std::string>> labels = {}) {
  enginesim::ContainerEvent e;
  e.action = action;
  e.id = kId;
  e.name = "job";
  e.exit_code = exit;
  e.labels = std::move(labels);
  return enginesim::EventLine(e, style, enginesim::WallClock::time_point(std::chrono::seconds(5)));
}

// Every line of `text`, fed in pieces of `piece` bytes.
struct Read {
  std::vector<ContainerEvent> events;
  std::vector<std::string> problems;
};
Read ReadAll(const std::string& text, size_t piece, size_t max_line = metrics::kMaxEventLineBytes) {
  Read out;
  EventStreamReader reader(max_line);
  for (size_t at = 0; at < text.size(); at += piece) {
    reader.Feed(
        std::string_view(text).substr(at, piece),
        [&](const ContainerEvent& e) { out.events.push_back(e); },
        [&](std::string_view p) { out.problems.emplace_back(p); });
  }
  return out;
}

TEST(MetricsEventStream, DecodesTheLinesOfBothEngines) {
  using enginesim::Style;
  struct Case {
    std::string line;
    Kind kind;
    std::optional<int64_t> exit_code;
    std::string health;
  };
  const Case cases[] = {
      {Line("start", Style::kDocker), Kind::kStart, {}, ""},
      {Line("die", Style::kDocker, 3), Kind::kDie, 3, ""},
      {Line("die", Style::kPodman, 137), Kind::kDie, 137, ""},
      {Line("oom", Style::kDocker), Kind::kOom, {}, ""},
      {Line("health_status: unhealthy", Style::kDocker), Kind::kHealth, {}, "unhealthy"},
      {Line("health_status: healthy", Style::kPodman), Kind::kHealth, {}, "healthy"},
      {Line("exec_start: sh -c true", Style::kDocker), Kind::kOther, {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    Read got = ReadAll(c.line, c.line.size());
    ASSERT_EQ(got.events.size(), 1u);
    EXPECT_TRUE(got.problems.empty());
    const ContainerEvent& e = got.events[0];
    EXPECT_EQ(e.kind, c.kind);
    EXPECT_EQ(e.id, kId);
    EXPECT_EQ(e.exit_code, c.exit_code);
    EXPECT_EQ(e.health, c.health);
    EXPECT_EQ(e.time_ns, 5'000'000'000);
    ASSERT_NE(e.Attribute("name"), nullptr);
    EXPECT_EQ(*e.Attribute("name"), "job");
  }
}

TEST(MetricsEventStream, IgnoresOtherEventsAndReportsEachBadLine) {
  const std::string good = Line("die", enginesim::Style::kDocker, 1);
  const std::string text =
      good + "{\"Type\":\"network\",\"Action\":\"connect\",\"Actor\":{\"ID\":\"n1\"}}\n" +
      "not json\n\n[1,2]\n{\"Type\":\"container\",\"Action\":\"die\"}\n" + good + "\r\n";
  // Whole, and one byte at a time: the lines are the same.
  for (size_t piece : {text.size(), size_t{1}}) {
    SCOPED_TRACE(piece);
    Read got = ReadAll(text, piece);
    EXPECT_EQ(got.events.size(), 2u);
    ASSERT_EQ(got.problems.size(), 2u);
    EXPECT_TRUE(got.problems[0].starts_with("unreadable event: ")) << got.problems[0];
    EXPECT_EQ(got.problems[1], "unreadable event: an event is a JSON object, not array");
  }
}

TEST(MetricsEventStream, DropsALineBeyondTheBoundAndReadsOn) {
  const std::string good = Line("start", enginesim::Style::kDocker);
  // An endless line (10 MB without a newline) between two good ones.
  const std::string text = good + std::string(10'000'000, ' ') + "\n" + good;
  Read got = ReadAll(text, 65536, 4096);
  EXPECT_EQ(got.events.size(), 2u);
  EXPECT_EQ(got.problems, std::vector<std::string>{"event line longer than 4096 bytes dropped"});
  // A line of exactly the bound is read.
  std::string padded = good.substr(0, good.size() - 2) + std::string(4096 - good.size() + 1, ' ');
  padded += "}\n";
  EXPECT_EQ(ReadAll(padded, 7, 4096).events.size(), 1u);
}

ContainerEvent Event(std::string id, Kind kind, int64_t time_ns, std::optional<int64_t> exit = {}) {
  ContainerEvent e;
  e.kind = kind;
  e.action = kind == Kind::kDie ? "die" : "start";
  e.id = std::move(id);
  e.time_ns = time_ns;
  e.exit_code = exit;
  e.attributes = {{"name", "n-" + e.id}, {"image", "busybox"}, {"tier", "db"}};
  return e;
}

TEST(MetricsEventTracker, CountsOnceKeepsUntilRetentionAndBoundsTheContainers) {
  using namespace std::chrono_literals;
  const EventTracker::Clock::time_point t0{};
  EventTracker tracker(3);
  tracker.Configure({"tier", "absent"}, 10s);
  EXPECT_TRUE(tracker.Count(Event("a", Kind::kStart, 1'000), t0));
  EXPECT_TRUE(tracker.Count(Event("a", Kind::kDie, 2'000, 3), t0));
  // A replay brings both again, then one that is new.
  EXPECT_FALSE(tracker.Count(Event("a", Kind::kStart, 1'000), t0));
  EXPECT_FALSE(tracker.Count(Event("a", Kind::kDie, 2'000, 3), t0));
  EXPECT_TRUE(tracker.Count(Event("a", Kind::kDie, 3'000, 0), t0 + 5s));
  EXPECT_EQ(tracker.LatestEvent(), 3'000);

  std::vector<metrics::TrackedContainer> kept = tracker.Containers(t0 + 5s);
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].Name, "n-a");
  EXPECT_EQ(kept[0].Image, "busybox");
  EXPECT_EQ(kept[0].LabelValues, (std::vector<std::string>{"db", ""}));
  EXPECT_EQ(kept[0].Counts.Starts, 1);
  EXPECT_EQ(kept[0].Counts.Exits, 2);
  EXPECT_EQ(kept[0].Counts.LastExitCode, 0);
  // Kept until 10 s after its last event, not its first.
  EXPECT_EQ(tracker.Containers(t0 + 15s).size(), 1u);
  EXPECT_TRUE(tracker.Containers(t0 + 15s + 1ns).empty());

  // Beyond 3 containers the one whose last event is oldest goes, with one notice.
  for (int i = 0; i < 3; ++i)
    tracker.Count(Event("c" + std::to_string(i), Kind::kStart, 10'000 + i), t0 + 20s);
  EXPECT_FALSE(tracker.TakeBoundReached());
  tracker.Count(Event("c0", Kind::kDie, 20'000, 1), t0 + 21s);  // c0 is now the latest
  tracker.Count(Event("d", Kind::kStart, 20'001), t0 + 22s);
  tracker.Count(Event("e", Kind::kStart, 20'002), t0 + 22s);
  EXPECT_TRUE(tracker.TakeBoundReached());
  EXPECT_FALSE(tracker.TakeBoundReached());
  std::vector<std::string> ids;
  for (const auto& c : tracker.Containers(t0 + 22s)) ids.push_back(c.ID);
  EXPECT_EQ(ids, (std::vector<std::string>{"c0", "d", "e"}));
}

}  // namespace

namespace {

TEST(MetricsEventTracker, OneOomKillIsOneEventHoweverManyNotificationsItSends) {
  EventTracker tracker;
  constexpr int64_t kMs = 1'000'000;
  // Docker 20.10 announces one kill of a container's process as several "oom" events at once.
  const struct {
    Kind kind;
    int64_t at_ms;
    double ooms;  // counted after it
  } steps[] = {
      {Kind::kOom, 1000, 1}, {Kind::kOom, 1001, 1},   {Kind::kOom, 1900, 1},  // one kill
      {Kind::kDie, 1950, 1}, {Kind::kStart, 2100, 1}, {Kind::kOom, 2200, 2},  // started again
      {Kind::kOom, 3300, 3},                                                  // a second later
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.at_ms);
    ContainerEvent e = Event("a", step.kind, step.at_ms * kMs);
    if (step.kind == Kind::kOom) e.action = "oom";
    tracker.Count(e);
    EXPECT_EQ(tracker.Containers()[0].Counts.OomEvents, step.ooms);
  }
}

}  // namespace
