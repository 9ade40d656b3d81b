// The metrics route through route set-up, over real HTTP: several Accept-Encoding lines, and the
// cap on scrapes in progress.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "exporter/registry.h"
#include "pkg/utils/event.h"
#include "platform/http/server.h"
#include "platform/prom/pass.h"
#include "server/landing/in_process_exporter.h"
#include "support/http_client.h"

namespace {

using testing_support::Fetch;
using testing_support::HttpCall;
using namespace std::chrono_literals;

TEST(MetricsEndpoint, SeveralAcceptEncodingLinesAreOneList) {
  testing_support::InProcessExporter exporter;
  ASSERT_FALSE(exporter.Start());
  struct Case {
    std::vector<std::string> lines;
    std::string content_encoding;
  } cases[] = {
      {{"br", "zstd"}, "zstd"},           {{"zstd;q=0.5", "gzip"}, "gzip"},
      {{"gzip;level=9", "zstd"}, "zstd"},  // a bad entry ends only its own line
      {{"gzip;q=0", "zstd;q=0"}, ""},     {{"br", "deflate"}, ""},
  };
  for (const Case& c : cases) {
    HttpCall call{.target = "/metrics"};
    for (const std::string& line : c.lines) call.headers.emplace_back("Accept-Encoding", line);
    auto reply = Fetch(exporter.port(), call);
    ASSERT_TRUE(reply.ok()) << c.lines[0];
    EXPECT_EQ(reply->status, 200) << c.lines[0];
    EXPECT_EQ(reply->Header("content-encoding"), c.content_encoding) << c.lines[0];
  }
}

// A collector that holds every scrape until released.
class HeldCollector : public prom::Collector {
 public:
  void Collect(prom::Sink&) override {
    ++inside;
    release.Wait();
  }
  std::atomic<int> inside{0};
  utils::Event release;
};

TEST(MetricsEndpoint, ScrapesBeyondTheCapGet503) {
  auto held = std::make_shared<HeldCollector>();
  exporter::GlobalRegistry()->Register(held);
  testing_support::InProcessExporter exporter;
  exporter.server().Limits.MaxConcurrentScrapes = 2;
  ASSERT_FALSE(exporter.Start());
  std::vector<std::future<utils::Result<testing_support::HttpReply>>> running;
  for (int i = 0; i < 2; ++i) {
    running.push_back(std::async(std::launch::async, [&] {
      return Fetch(exporter.port(), HttpCall{.target = "/metrics"});
    }));
  }
  while (held->inside < 2) std::this_thread::sleep_for(1ms);
  auto refused = Fetch(exporter.port(), HttpCall{.target = "/metrics"});
  ASSERT_TRUE(refused.ok());
  EXPECT_EQ(refused->status, 503);
  EXPECT_EQ(refused->body, std::string(http::kAtWorkerCapText) + "\n");
  for (const char* path : {"/healthz", "/", "/favicon.ico"}) {
    auto reply = Fetch(exporter.port(), HttpCall{.target = path});
    ASSERT_TRUE(reply.ok()) << path;
    EXPECT_EQ(reply->status, 200) << path;
  }
  held->release.Raise();
  for (auto& scrape : running) EXPECT_EQ(scrape.get()->status, 200);
  EXPECT_EQ(Fetch(exporter.port(), HttpCall{.target = "/metrics"})->status, 200);
}

TEST(MetricsEndpoint, PathsOfOtherRoutesOrWithoutSlashAreRefused) {
  const struct {
    std::string path;
    std::string error;
  } cases[] = {
      {"", R"(invalid metrics path "": it must begin with "/")"},
      {"metrics", R"(invalid metrics path "metrics": it must begin with "/")"},
      {"/", R"(invalid metrics path "/": the path is taken by another route)"},
      {"/healthz", R"(invalid metrics path "/healthz": the path is taken by another route)"},
      {"/favicon.ico",
       R"(invalid metrics path "/favicon.ico": the path is taken by another route)"},
      {"/probe", ""},
  };
  for (const auto& c : cases) {
    testing_support::InProcessExporter exporter(c.path);
    EXPECT_EQ(exporter.Start().message(), c.error) << c.path;
  }
}

// Keeps the deadline of every pass it collects in.
class PassRecorder : public prom::Collector {
 public:
  void Collect(prom::Sink&) override {
    std::lock_guard lock(mu);
    deadlines.push_back(prom::CurrentPass().deadline);
  }
  std::mutex mu;
  std::vector<std::optional<std::chrono::steady_clock::time_point>> deadlines;
};

TEST(MetricsEndpoint, TheScrapersTimeOutBoundsThePassOfEveryCollector) {
  auto recorder = std::make_shared<PassRecorder>();
  exporter::GlobalRegistry()->Register(recorder);
  testing_support::InProcessExporter exporter;
  ASSERT_FALSE(exporter.Start());
  HttpCall timed{.target = "/metrics"};
  timed.headers.emplace_back("X-Prometheus-Scrape-Timeout-Seconds", "10");
  const auto before = std::chrono::steady_clock::now();
  ASSERT_EQ(Fetch(exporter.port(), timed)->status, 200);
  const auto after = std::chrono::steady_clock::now();
  ASSERT_EQ(Fetch(exporter.port(), HttpCall{.target = "/metrics"})->status, 200);
  std::lock_guard lock(recorder->mu);
  ASSERT_EQ(recorder->deadlines.size(), 2u);
  ASSERT_TRUE(recorder->deadlines[0]);
  // Ten seconds less the one kept for the answer, counted from the arrival.
  EXPECT_GE(*recorder->deadlines[0], before + 9s);
  EXPECT_LE(*recorder->deadlines[0], after + 9s);
  EXPECT_EQ(recorder->deadlines[1], std::nullopt);
}

}  // namespace
