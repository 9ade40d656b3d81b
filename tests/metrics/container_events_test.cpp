// The events group against the simulated engine's event stream: what happens between two
// scrapes is counted, once, across a broken stream, within its bounds.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <set>
#include <thread>

#include "collector_fixture.h"
#include "metrics/output_bounds.h"
#include "support/text_count.h"

namespace metrics {
namespace {

using enginesim::ContainerEvent;
using enginesim::Fault;
using enginesim::Route;
using metrics_test::EngineAndCollector;
using metrics_test::Pass;
using namespace std::chrono_literals;

CollectorConfig EventsConfig(std::initializer_list<Group> more = {}) {
  CollectorConfig config;
  config.SelfMetrics = true;
  config.Containers.Families.set(static_cast<size_t>(Group::kEvents));
  for (Group g : more) config.Containers.Families.set(static_cast<size_t>(g));
  return config;
}

// The samples of one pass; what it logs stays on standard error, for the tests that read the
// watch's lines.
Pass Samples(ContainerCollector& collector) {
  metrics_test::RecordingSink sink;
  collector.Collect(sink, {});
  return Pass{sink.Samples(), ""};
}

// Waits (10 s at most) until `done` holds for a pass; gives the last pass.
Pass PassWhen(ContainerCollector& collector, const std::function<bool(const Pass&)>& done) {
  Pass pass = Samples(collector);
  for (auto until = std::chrono::steady_clock::now() + 10s;
       !done(pass) && std::chrono::steady_clock::now() < until;) {
    std::this_thread::sleep_for(10ms);
    pass = Samples(collector);
  }
  return pass;
}

// The value of `family` for container `id` ("" for a family without labels), or nothing.
std::optional<double> ValueOf(const Pass& pass, std::string_view family, const std::string& id) {
  for (const auto& s : pass.samples) {
    const std::string first = s.label_values.empty() ? "" : s.label_values[0];
    if (s.desc->name() == family && first == id) return s.value;
  }
  return std::nullopt;
}

double Sum(const Pass& pass, std::string_view family) {
  double sum = 0;
  for (const auto& s : pass.samples) sum += s.desc->name() == family ? s.value : 0;
  return sum;
}

size_t Count(const Pass& pass, std::string_view family) {
  size_t n = 0;
  for (const auto& s : pass.samples) n += s.desc->name() == family;
  return n;
}

// True once the engine has the stream open and the exporter has its head.
bool StreamOpen(const EngineAndCollector& s) {
  Pass pass = PassWhen(*s.collector, [&](const Pass& p) {
    return s.engine->EventStreams() == 1 && ValueOf(p, "brinewatch_events_up", "") == 1;
  });
  return s.engine->EventStreams() == 1 && ValueOf(pass, "brinewatch_events_up", "") == 1;
}

std::string LastEventsRequest(const enginesim::Simulator& engine) {
  std::string last;
  for (const std::string& line : engine.RequestLines()) {
    if (line.find("/events") != std::string::npos) last = line;
  }
  return last;
}

ContainerEvent Event(std::string action, std::string id, std::string name,
                     std::optional<int> exit_code = {}) {
  ContainerEvent e;
  e.action = std::move(action);
  e.id = std::move(id);
  e.name = std::move(name);
  e.exit_code = exit_code;
  e.labels = {{"tier", "batch"}};
  return e;
}

// A job that starts, fails with 3 and is removed 100 ms later, between two scrapes.
void RunJob(enginesim::Simulator& engine, const std::string& id) {
  engine.Emit(Event("create", id, "job"));
  engine.Emit(Event("start", id, "job"));
  std::this_thread::sleep_for(100ms);
  engine.Emit(Event("die", id, "job", 3));
  engine.Emit(Event("destroy", id, "job"));
}

TEST(MetricsCollectorEvents, AContainerBetweenTwoScrapesShowsWithItsExitCode) {
  for (bool podman : {false, true}) {
    SCOPED_TRACE(podman ? "podman" : "docker");
    CollectorConfig config = EventsConfig();
    config.Containers.Labels = {"tier"};
    EngineAndCollector s({.containers = 1, .podman_style = podman}, config);
    ASSERT_TRUE(s.collector);
    ASSERT_TRUE(StreamOpen(s));
    const std::string job(64, 'f');
    Pass before = Samples(*s.collector);
    EXPECT_FALSE(ValueOf(before, "container_exits_total", job));
    EXPECT_EQ(ValueOf(before, "brinewatch_events_up", ""), 1);
    RunJob(*s.engine, job);
    // The start already sets the series up at 0: wait for the exit itself.
    Pass after = PassWhen(*s.collector, [&](const Pass& p) {
      return ValueOf(p, "container_last_exit_code", job).has_value();
    });
    EXPECT_EQ(ValueOf(after, "container_exits_total", job), 1);
    EXPECT_EQ(ValueOf(after, "container_last_exit_code", job), 3);
    EXPECT_EQ(ValueOf(after, "container_starts_total", job), 1);
    EXPECT_EQ(ValueOf(after, "container_oom_events_total", job), 0);
    // The labels container_info has: id, name, image, the copied labels.
    EXPECT_EQ(after.Keys().count("container_exits_total{" + job + ",job,busybox:latest,batch,}"),
              1u);
    EXPECT_EQ(after.Keys().count("container_health_status_changes_total{" + job +
                                 ",job,unhealthy,busybox:latest,batch,}"),
              1u);
    // The events request asks for container events only.
    EXPECT_NE(LastEventsRequest(*s.engine).find("/events?filters=%7B%22type%22%3A%5B%22container"),
              std::string::npos);
  }
}

TEST(MetricsCollectorEvents, ARestartByHandMovesStartsNotRestarts) {
  EngineAndCollector s({.containers = 3}, EventsConfig({Group::kLifecycle}));
  ASSERT_TRUE(s.collector);
  ASSERT_TRUE(StreamOpen(s));
  const enginesim::Container c = s.engine->Containers()[2];
  const std::string name = c.name.substr(1);
  const double restarts = Samples(*s.collector).Value("container_restarts_total", c.id);
  // What `docker restart` announces.
  for (const char* action : {"kill", "die", "stop", "start", "restart"}) {
    s.engine->Emit(Event(action, c.id, name, std::string_view(action) == "die" ? 137 : 0));
  }
  Pass after = PassWhen(
      *s.collector, [&](const Pass& p) { return ValueOf(p, "container_starts_total", c.id) == 1; });
  EXPECT_EQ(ValueOf(after, "container_starts_total", c.id), 1);
  EXPECT_EQ(ValueOf(after, "container_exits_total", c.id), 1);
  EXPECT_EQ(ValueOf(after, "container_last_exit_code", c.id), 137);
  EXPECT_EQ(after.Value("container_restarts_total", c.id), restarts);
}

TEST(MetricsCollectorEvents, ABrokenStreamIsReplayedWithoutLossOrDoubleCount) {
  EngineAndCollector s({.containers = 1}, EventsConfig());
  ASSERT_TRUE(s.collector);
  ASSERT_TRUE(StreamOpen(s));
  const std::string id(64, 'a');
  for (int i = 0; i < 5; ++i) s.engine->Emit(Event("die", id, "flaky", i));
  PassWhen(*s.collector,
           [&](const Pass& p) { return ValueOf(p, "container_exits_total", id) == 5; });
  // The engine goes away for a while: the next asks fail, and what happens meanwhile is kept.
  s.engine->SetFault(Route::kEvents, Fault::Status(500, "{\"message\":\"restarting\"}\n").Times(2));
  s.engine->CutEventStreams();
  for (int i = 5; i < 10; ++i) s.engine->Emit(Event("die", id, "flaky", i));
  Pass down = PassWhen(*s.collector,
                       [&](const Pass& p) { return ValueOf(p, "brinewatch_events_up", "") == 0; });
  EXPECT_EQ(ValueOf(down, "brinewatch_events_up", ""), 0);
  EXPECT_EQ(ValueOf(down, "container_exits_total", id), 5);  // still served
  Pass back = PassWhen(*s.collector, [&](const Pass& p) {
    return ValueOf(p, "container_exits_total", id) == 10 &&
           ValueOf(p, "brinewatch_events_up", "") == 1;
  });
  EXPECT_EQ(ValueOf(back, "container_exits_total", id), 10);
  EXPECT_EQ(ValueOf(back, "container_last_exit_code", id), 9);
  // The replay began at the second of the last event counted.
  const std::string last = LastEventsRequest(*s.engine);
  EXPECT_NE(last.find("&since="), std::string::npos) << last;
  // Once more, later: nothing counted twice.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(ValueOf(Samples(*s.collector), "container_exits_total", id), 10);
}

TEST(MetricsCollectorEvents, KeepsAContainerForItsRetentionOnly) {
  CollectorConfig config = EventsConfig();
  config.Containers.EventsRetention = {utils::Duration::kSecond};
  EngineAndCollector s({.containers = 1}, config);
  ASSERT_TRUE(s.collector);
  ASSERT_TRUE(StreamOpen(s));
  const std::string id(64, 'c');
  s.engine->Emit(Event("start", id, "brief"));
  Pass seen = PassWhen(*s.collector, [&](const Pass& p) {
    return ValueOf(p, "container_starts_total", id).has_value();
  });
  EXPECT_EQ(ValueOf(seen, "container_starts_total", id), 1);
  Pass gone = PassWhen(*s.collector,
                       [&](const Pass& p) { return !ValueOf(p, "container_starts_total", id); });
  EXPECT_FALSE(ValueOf(gone, "container_starts_total", id));
}

TEST(MetricsCollectorEvents, ABurstIsCountedWholeWithinTheBound) {
  struct Case {
    int containers;
    size_t kept;
    double exits;  // of the containers kept
  };
  // 100,000 exits of 10 containers, then of 20,000 in turn: the 10,000 with the latest events
  // stay, each gone and back in every round, so that its count began anew in the last.
  for (const Case& c : {Case{10, 10, 100000}, Case{20000, 10000, 10000}}) {
    SCOPED_TRACE(c.containers);
    EngineAndCollector s({.containers = 0}, EventsConfig());
    ASSERT_TRUE(s.collector);
    ASSERT_TRUE(StreamOpen(s));
    ::testing::internal::CaptureStderr();
    s.engine->EmitBurst(100000, c.containers);
    Pass pass = PassWhen(*s.collector,
                         [&](const Pass& p) { return Sum(p, "container_exits_total") == c.exits; });
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(Sum(pass, "container_exits_total"), c.exits);
    EXPECT_EQ(Count(pass, "container_exits_total"), c.kept);
    EXPECT_EQ(testing_support::CountOf(log, "containers tracked"), c.kept == 10000 ? 1u : 0u)
        << log;
  }
}

// Bytes of label values over the samples of `pass`.
size_t LabelBytes(const Pass& pass) {
  size_t bytes = 0;
  for (const auto& s : pass.samples) {
    for (const std::string& v : s.label_values) bytes += v.size();
  }
  return bytes;
}

TEST(MetricsCollectorEvents, EventSeriesKeepToTheBoundsOfTheContainerSeries) {
  struct Case {
    const char* what;
    int containers;
    size_t name_bytes;
    size_t image_bytes;
    std::string_view line;  // logged for the containers left out
  };
  // A name beyond the bound of one label value; names and images within it, but so many that
  // the series of one pass carry more than a page may.
  for (const Case& c : {Case{"one long name", 1, 5000, 10, "name of 5000 bytes is longer"},
                        Case{"a page", 1600, 4000, 4000, "Exposition bound reached: "}}) {
    SCOPED_TRACE(c.what);
    EngineAndCollector s({.containers = 0}, EventsConfig());
    ASSERT_TRUE(s.collector);
    ASSERT_TRUE(StreamOpen(s));
    for (int i = 0; i < c.containers; ++i) {
      ContainerEvent e = Event("die", std::to_string(i), std::string(c.name_bytes, 'n'), 1);
      e.image.assign(c.image_bytes, 'i');
      s.engine->Emit(e);
    }
    // The latest event: when it is served, every one before it was counted.
    const std::string last(64, 'e');
    s.engine->Emit(Event("die", last, "last", 2));
    ::testing::internal::CaptureStderr();
    Pass pass = PassWhen(*s.collector, [&](const Pass& p) {
      return ValueOf(p, "container_exits_total", last).has_value();
    });
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(ValueOf(pass, "container_exits_total", last), 1);
    EXPECT_LE(LabelBytes(pass), kMaxPassLabelBytes);
    EXPECT_LT(Count(pass, "container_exits_total"), static_cast<size_t>(c.containers) + 1);
    EXPECT_GE(testing_support::CountOf(log, c.line), 1u) << log.substr(0, 2000);
  }
}

TEST(MetricsCollectorEvents, AnEndlessLineAndGarbageCostALineEach) {
  EngineAndCollector s({.containers = 1}, CollectorConfig{});
  ASSERT_TRUE(s.collector);
  // The first stream sends one line of 8 MiB without its end, then ends.
  Fault endless = Fault::EndlessChunkedBody().Times(1);
  endless.flood_bytes = 8 << 20;
  s.engine->SetFault(Route::kEvents, endless);
  ::testing::internal::CaptureStderr();
  s.collector->Configure(EventsConfig());
  for (auto until = std::chrono::steady_clock::now() + 10s;
       s.engine->EventRequests() < 2 || s.engine->EventStreams() != 1;) {
    ASSERT_LT(std::chrono::steady_clock::now(), until);
    std::this_thread::sleep_for(5ms);
  }
  const std::string id(64, 'd');
  s.engine->Emit(Event("die", id, "x", 1));
  s.engine->EmitLine("{\"Type\":\"container\",\"Action\":\"die\",\"Actor\":\n");
  s.engine->EmitLine("\x01\x02 garbage\n");
  s.engine->Emit(Event("die", id, "x", 2));
  Pass pass = PassWhen(*s.collector,
                       [&](const Pass& p) { return ValueOf(p, "container_exits_total", id) == 2; });
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(ValueOf(pass, "container_exits_total", id), 2);
  EXPECT_EQ(ValueOf(pass, "container_last_exit_code", id), 2);
  EXPECT_EQ(testing_support::CountOf(log, "event line longer than 65536 bytes dropped"), 1u) << log;
  EXPECT_EQ(testing_support::CountOf(log, "unreadable event"), 2u) << log;
}

}  // namespace
}  // namespace metrics

namespace metrics {
namespace {

// The containers whose inspect request came since the last call.
std::set<std::string> InspectedSince(enginesim::Simulator& engine) {
  std::set<std::string> ids;
  for (const std::string& line : engine.RequestLines()) {
    const size_t at = line.find("/containers/");
    if (at != std::string::npos && line.ends_with("/json") &&
        line.find("/containers/json") == std::string::npos) {
      ids.insert(line.substr(at + 12, 64));
    }
  }
  engine.ResetCounters();
  return ids;
}

TEST(MetricsCollectorEvents, InspectAnswersAreAskedAgainOnlyForWhatChanged) {
  EngineAndCollector s({.containers = 3}, CollectorConfig{});
  ASSERT_TRUE(s.collector);
  s.collector->Configure(EventsConfig({Group::kLifecycle}));
  ASSERT_TRUE(StreamOpen(s));
  const std::vector<enginesim::Container> c = s.engine->Containers();
  // The passes until the stream opened asked each container (the last of them may have begun
  // before, and kept nothing); those after it ask none.
  Samples(*s.collector);
  EXPECT_EQ(InspectedSince(*s.engine).size(), 3u);
  Pass kept = Samples(*s.collector);
  EXPECT_TRUE(InspectedSince(*s.engine).empty());
  EXPECT_TRUE(ValueOf(kept, "container_restarts_total", c[1].id).has_value());
  // Events name two containers: only they are asked again.
  s.engine->Emit(Event("update", c[1].id, c[1].name.substr(1)));
  s.engine->Emit(Event("start", c[0].id, c[0].name.substr(1)));
  PassWhen(*s.collector,
           [&](const Pass& p) { return ValueOf(p, "container_starts_total", c[0].id) == 1; });
  std::set<std::string> asked = InspectedSince(*s.engine);
  Samples(*s.collector);
  asked.merge(InspectedSince(*s.engine));
  EXPECT_EQ(asked, (std::set<std::string>{c[0].id, c[1].id}));
  // The stream was down: every container is asked again, then kept.
  s.engine->CutEventStreams();
  PassWhen(*s.collector,
           [&](const Pass& p) { return ValueOf(p, "brinewatch_events_up", "") == 0; });
  ASSERT_TRUE(StreamOpen(s));
  Samples(*s.collector);
  EXPECT_EQ(InspectedSince(*s.engine).size(), 3u);
  Samples(*s.collector);
  EXPECT_TRUE(InspectedSince(*s.engine).empty());
}

}  // namespace
}  // namespace metrics
