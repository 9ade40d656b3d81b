// The real program against an engine that sends too much: endless, huge or absurd replies under
// an address-space limit, and many scrapes at a high stats concurrency. The process must stay
// up, answer every scrape, bound its threads, and scrape right once the engine behaves.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "pkg/utils/format.h"
#include "support/concurrent_scrapes.h"
#include "support/http_client.h"
#include "support/process.h"
#include "support/running_program.h"
#include "support/text_count.h"
#include "tools/engine-sim/simulator.h"

namespace metrics {
namespace {

using enginesim::Fault;
using enginesim::Route;
using ::testing::HasSubstr;
using testing_support::CountOf;

// A simulated engine and the program scraping it.
struct EngineAndProgram {
  EngineAndProgram(enginesim::Options options, const std::string& engine_section,
                   std::vector<std::pair<int, rlim_t>> limits = {}) {
    auto started = enginesim::Simulator::StartUnix(dir.File("engine.sock"), options);
    EXPECT_TRUE(started.ok()) << started.error().message();
    if (!started.ok()) return;
    engine = std::move(*started);
    program = std::make_unique<testing_support::RunningProgram>(testing_support::ProgramSetup{
        .docker_host = engine->DockerHost(), .config = engine_section, .limits = limits});
  }
  ~EngineAndProgram() {
    if (program) {
      EXPECT_EQ(program->Stop(), 0) << program->Stderr();
    }
  }

  testing_support::TempDir dir;
  std::unique_ptr<enginesim::Simulator> engine;
  std::unique_ptr<testing_support::RunningProgram> program;
};

// Under an address-space limit of 384 MiB (the program takes about 55 MiB idle, and 8 MiB more
// for each thread's stack), each hostile reply fails its request, or for want of memory its
// container or its list, with a line on standard error: every scrape is answered, and once the
// engine behaves the next scrape has every container.
TEST(MetricsHostileEngine, EndlessAndHugeRepliesUnderAnAddressSpaceLimit) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitizer's shadow memory needs terabytes of address space";
#endif
  constexpr rlim_t kAddressSpace = rlim_t{384} << 20;
  constexpr uint64_t kJustUnder256MiB = (uint64_t{256} << 20) - 1;
  EngineAndProgram s({.containers = 3}, "engine:\n  stats_concurrency: 4\n  request_timeout: 5s\n",
                     {{RLIMIT_AS, kAddressSpace}});
  ASSERT_TRUE(s.program && s.program->Serving()) << (s.program ? s.program->Stderr() : "");
  Fault announced = Fault::LongBody(kJustUnder256MiB, 64 * 1024);
  announced.hold_after_flood = true;
  struct Case {
    std::string name;
    Route route;
    Fault fault;
  };
  const std::vector<Case> cases = {
      {"endless chunked list", Route::kList, Fault::EndlessChunkedBody()},
      {"list announcing 256 MiB", Route::kList, announced},
      {"endless chunked stats", Route::kStats, Fault::EndlessChunkedBody()},
      {"stats announcing 256 MiB", Route::kStats, announced},
      {"500 MB stats body", Route::kStats, Fault::LongBody(500'000'000, 500'000'000)},
      {"endless chunk extension in the list", Route::kList, Fault::EndlessFraming("1;", "e")},
      {"endless zeros of a stats chunk size", Route::kStats, Fault::EndlessFraming("", "0")},
      {"endless stats trailer", Route::kStats,
       Fault::EndlessFraming("1\r\n{\r\n0\r\n", "X-Trailer: e\r\n")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    s.engine->SetFault(c.route, c.fault);
    for (const std::string& reply :
         testing_support::ConcurrentScrapes(s.program->port(), 4, s.program->pid()).replies) {
      EXPECT_TRUE(reply.starts_with("HTTP/1.1 200 ")) << reply.substr(0, 200);
    }
    s.engine->ClearFaults();
    std::string page = s.program->Fetch("/metrics").body;
    EXPECT_EQ(CountOf(page, "container_memory_usage_bytes{"), 3u) << page.substr(0, 2000);
  }
  const std::string log = s.program->Stderr();
  EXPECT_THAT(log, HasSubstr("reply body larger than 67108864 bytes"));
  EXPECT_THAT(log, HasSubstr("reply body larger than 1048576 bytes"));
  // Each framing case fails every request it meets with its own line, well before the time-out.
  EXPECT_EQ(CountOf(log, "reply framing (header, chunk lines, trailer) longer than 65536 bytes"),
            4u + 2 * 4 * 3)
      << log;
  EXPECT_EQ(CountOf(log, "Error listing containers: "), 12u) << log;
}

// The lines of `page` that begin with `prefix`, sorted.
std::vector<std::string> LinesStartingWith(const std::string& page, const std::string& prefix) {
  std::vector<std::string> lines;
  for (size_t at = page.find(prefix); at != std::string::npos; at = page.find(prefix, at + 1)) {
    if (at == 0 || page[at - 1] == '\n') lines.push_back(page.substr(at, page.find('\n', at) - at));
  }
  std::sort(lines.begin(), lines.end());
  return lines;
}

// An engine that sends every stats answer once more, unasked, shortly after: the copy never
// reaches another request. Every later scrape has every container with its own figures (the
// memory limits differ by container), and its list is read from the list reply.
TEST(MetricsHostileEngine, StrayRepliesMoveNoFiguresToAnotherRequest) {
  EngineAndProgram s({.containers = 3}, "engine:\n  stats_concurrency: 1\n");
  ASSERT_TRUE(s.program && s.program->Serving());
  const std::vector<std::string> own_limits =
      LinesStartingWith(s.program->Fetch("/metrics").body, "container_memory_limit{");
  ASSERT_EQ(own_limits.size(), 3u);
  s.engine->SetFault(Route::kStats, Fault::StrayReply(std::chrono::milliseconds(50)));
  for (int scrape = 0; scrape < 3; ++scrape) {
    SCOPED_TRACE(scrape);
    testing_support::HttpReply reply = s.program->Fetch("/metrics");
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(LinesStartingWith(reply.body, "container_memory_limit{"), own_limits);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the copies have come
  }
  EXPECT_EQ(CountOf(s.program->Stderr(), "Error"), 0u) << s.program->Stderr();
}

// One container's odd bytes cost that container at most: a lone surrogate escape in the list,
// a stats reply or an inspect reply reads as U+FFFD, and a container ID listed twice keeps its
// first entry with one line; every scrape is served with every other container.
TEST(MetricsHostileEngine, OneContainersBadBytesCostThatContainerAtMost) {
  EngineAndProgram s({.containers = 3}, "containers:\n  families: [lifecycle]\n");
  ASSERT_TRUE(s.program && s.program->Serving());
  const std::vector<enginesim::Container> listed = s.engine->Containers();
  const std::string kReplacement = "\xEF\xBF\xBD";
  struct Case {
    std::string name;
    Route route;
    Fault fault;
    size_t containers;  // served
    std::string shown;  // in the page
  };
  const std::vector<Case> cases = {
      {"surrogate in a listed name", Route::kList,
       Fault::Rewrite("\"/sim-1\"", "\"/sim-1\\ud800\""), 3,
       "container_name=\"sim-1" + kReplacement + "\""},
      {"surrogate in an interface name", Route::kStats,
       Fault::Rewrite("\"eth0\"", "\"eth0\\udc00\""), 3, "interface=\"eth0" + kReplacement + "\""},
      {"surrogate in an inspect key", Route::kInspect,
       Fault::Rewrite("\"OOMKilled\"", "\"OOM\\ud800\":0,\"OOMKilled\""), 3,
       "container_oom_killed{"},
      {"an entry listed twice", Route::kList,
       Fault::Rewrite(listed[1].id, listed[0].id)
           .AndRewrite(utils::Sprintf("\"%s\"", listed[1].name),
                       utils::Sprintf("\"%s\"", listed[0].name)),
       2, "container_name=\"sim-1\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    s.engine->SetFault(c.route, c.fault);
    testing_support::HttpReply reply = s.program->Fetch("/metrics");
    s.engine->ClearFaults();
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(CountOf(reply.body, "container_memory_usage_bytes{"), c.containers);
    EXPECT_EQ(CountOf(reply.body, "container_oom_killed{"), c.containers);
    EXPECT_THAT(reply.body, HasSubstr(c.shown));
  }
  const std::string log = s.program->Stderr();
  EXPECT_EQ(CountOf(log, "Error"), 0u) << log;
  EXPECT_EQ(CountOf(log, "Container " + listed[0].id +
                             " listed more than once: the later entry is left out"),
            1u)
      << log;
}

// Fifty scrapes at once at a stats concurrency of 50 share one bounded set of stats threads:
// the program stays well under 300 threads, and every scrape has every container.
TEST(MetricsHostileEngine, ManyScrapesAtHighConcurrencyBoundTheThreads) {
  EngineAndProgram s({.containers = 50, .stats_delay = std::chrono::milliseconds(20)},
                     "engine:\n  stats_concurrency: 50\n");
  ASSERT_TRUE(s.program && s.program->Serving());
  const testing_support::ConcurrentScrapesResult scrapes =
      testing_support::ConcurrentScrapes(s.program->port(), 50, s.program->pid());
  const int peak_threads = scrapes.peak_threads;
  for (const std::string& reply : scrapes.replies) {
    ASSERT_TRUE(reply.starts_with("HTTP/1.1 200 ")) << reply.substr(0, 200);
    EXPECT_EQ(CountOf(reply, "container_memory_usage_bytes{"), 50u);
  }
  EXPECT_LE(peak_threads, 300);
  std::cout << "50 scrapes at stats_concurrency 50: peak " << peak_threads << " threads\n";
}

// What the engine puts into the output is bounded: a container name of 20 MB or 100,000
// interfaces leave the container out with one line naming it, and the reply stays small.
TEST(MetricsHostileEngine, AbsurdNamesAndInterfaceCountsStayOutOfTheReply) {
  struct Case {
    std::string name;
    enginesim::Options options;
    std::string line;    // how the line for each container begins
    std::string reason;  // and what it says
  };
  const std::vector<Case> cases = {
      {"20 MB name",
       {.containers = 2, .name_bytes = 20'000'000},
       "Error exporting container ",
       "name of 19999999 bytes is longer than the 4096 bytes of a label value"},
      // 18 MB of stats: the reply's own bound is reached first.
      {"100,000 interfaces",
       {.containers = 2, .interfaces = 100'000},
       "Error getting stats for container ",
       "reply body larger than 1048576 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EngineAndProgram s(c.options, "");
    ASSERT_TRUE(s.program && s.program->Serving());
    testing_support::HttpReply reply = s.program->Fetch("/metrics");
    EXPECT_EQ(reply.status, 200);
    EXPECT_LT(reply.body.size(), 4096u) << reply.body.substr(0, 500);
    const std::string log = s.program->Stderr();
    for (const enginesim::Container& container : s.engine->Containers()) {
      EXPECT_EQ(CountOf(log, c.line + container.id + ": "), 1u) << log.substr(0, 500);
    }
    EXPECT_EQ(CountOf(log, c.reason), 2u) << log.substr(0, 500);
  }
}

}  // namespace
}  // namespace metrics
