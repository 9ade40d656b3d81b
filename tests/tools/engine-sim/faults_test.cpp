// Faults switched on while the simulator runs, seen by a real client over a real socket.
#include <gtest/gtest.h>
#include <simdjson.h>

#include <functional>

#include "sim_client.h"
#include "support/process.h"
#include "tools/engine-sim/simulator.h"

namespace enginesim_test {
namespace {

using enginesim::Fault;
using enginesim::Route;
using enginesim::Simulator;
using std::chrono::milliseconds;

class EngineSimFaultTest : public testing::Test {
 protected:
  void SetUp() override {
    auto sim = Simulator::StartUnix(dir_.File("engine.sock"));
    ASSERT_TRUE(sim.ok()) << sim.error().message();
    sim_ = std::move(sim).value();
    client_ = std::make_unique<SimSession>(sim_->DockerHost());
  }
  std::string StatsPath(int container) const {
    return "/v1.41/containers/" + sim_->Containers()[container].id + "/stats?stream=0";
  }
  Answer Stats(int container, milliseconds timeout = milliseconds(5000)) {
    return client_->Call("GET", StatsPath(container), timeout);
  }
  static bool IsJson(const std::string& body) {
    simdjson::dom::parser parser;
    return parser.parse(body).error() == simdjson::SUCCESS;
  }

  testing_support::TempDir dir_;
  std::unique_ptr<Simulator> sim_;
  std::unique_ptr<SimSession> client_;
};

TEST_F(EngineSimFaultTest, EachFaultChangesTheAnswerAsNamed) {
  struct Case {
    std::string name;
    Fault fault;
    std::function<void(const Answer&)> check;
  };
  const std::vector<Case> cases = {
      {"status", Fault::Status(500, "{\"message\":\"boom\"}\n"),
       [](const Answer& a) {
         EXPECT_EQ(a.status, 500);
         EXPECT_EQ(a.body, "{\"message\":\"boom\"}\n");
         EXPECT_NE(a.headers.find("Content-Type: application/json\r\n"), std::string::npos);
       }},
      {"text status", Fault::Status(409, "conflict\n", "text/plain; charset=utf-8"),
       [](const Answer& a) {
         EXPECT_EQ(a.status, 409);
         EXPECT_NE(a.headers.find("Content-Type: text/plain"), std::string::npos);
       }},
      {"malformed", Fault::MalformedJson(),
       [](const Answer& a) {
         EXPECT_EQ(a.status, 200);
         EXPECT_GT(a.body.size(), 100u);
         EXPECT_FALSE(IsJson(a.body));
       }},
      {"empty", Fault::EmptyBody(),
       [](const Answer& a) {
         EXPECT_EQ(a.status, 200);
         EXPECT_EQ(a.body, "");
       }},
      {"not found", Fault::NotFound(),
       [](const Answer& a) {
         EXPECT_EQ(a.status, 404);
         EXPECT_TRUE(a.body.starts_with("{\"message\":\"No such container: "));
       }},
      {"closed", Fault::CloseWithoutAnswer(),
       [](const Answer& a) { EXPECT_EQ(a.outcome, Outcome::kGotNothing); }},
      {"raw", Fault::Raw("HTTP/1.1 302 Found\r\nLocation: /elsewhere\r\nContent-Length: 0\r\n\r\n"),
       [](const Answer& a) {
         EXPECT_EQ(a.status, 302);
         EXPECT_NE(a.headers.find("Location: /elsewhere"), std::string::npos);
       }},
      {"rewritten", Fault::Rewrite("\"read\":", "\"read\": \"\\ud800\", \"Read\":"),
       [](const Answer& a) {
         EXPECT_EQ(a.status, 200);
         EXPECT_NE(a.body.find("\"read\": \"\\ud800\", \"Read\":"), std::string::npos);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim_->SetFault(Route::kStats, c.fault);
    c.check(Stats(0));
    sim_->ClearFaults();
    // After clearing, the same connection or a new one gets the normal answer again.
    const Answer normal = Stats(0);
    EXPECT_EQ(normal.status, 200);
    EXPECT_TRUE(IsJson(normal.body));
  }
}

TEST_F(EngineSimFaultTest, AVanishedContainerFailsAloneAndOnlyAsOftenAsAsked) {
  sim_->SetFault(Route::kStats, Fault::NotFound().ForContainer(sim_->Containers()[1].id).Times(2));
  EXPECT_EQ(Stats(0).status, 200);
  EXPECT_EQ(Stats(1).status, 404);
  EXPECT_EQ(Stats(2).status, 200);
  EXPECT_EQ(Stats(1).status, 404);
  EXPECT_EQ(Stats(1).status, 200);
  // The list still names it: it vanished between the list and its stats.
  EXPECT_NE(client_->Get("/v1.41/containers/json").body.find(sim_->Containers()[1].id),
            std::string::npos);
}

TEST_F(EngineSimFaultTest, FaultsApplyToTheirRouteOnly) {
  sim_->SetFault(Route::kList, Fault::Status(500, "{\"message\":\"list down\"}\n"));
  sim_->SetFault(Route::kPing, Fault::Status(503, ""));
  EXPECT_EQ(client_->Get("/v1.41/containers/json").status, 500);
  EXPECT_EQ(client_->Call("HEAD", "/_ping").status, 503);
  EXPECT_EQ(Stats(0).status, 200);
  sim_->ClearFaults();
  sim_->SetFault(Route::kAny, Fault::Status(500, "").Times(3));
  EXPECT_EQ(client_->Get("/_ping").status, 500);
  EXPECT_EQ(client_->Get("/v1.41/containers/json").status, 500);
  EXPECT_EQ(Stats(0).status, 500);
  EXPECT_EQ(Stats(0).status, 200);
}

TEST_F(EngineSimFaultTest, SlowAndSilentAnswers) {
  sim_->SetFault(Route::kStats, Fault::Delay(milliseconds(150)).Times(1));
  const auto start = std::chrono::steady_clock::now();
  const Answer slow = Stats(0);
  EXPECT_EQ(slow.status, 200);
  EXPECT_GE(std::chrono::steady_clock::now() - start, milliseconds(150));

  sim_->SetFault(Route::kStats, Fault::NoAnswer().Times(1));
  EXPECT_EQ(Stats(0, milliseconds(200)).outcome, Outcome::kTimedOut);
  EXPECT_EQ(Stats(0).status, 200);  // the next connection is served again
}

TEST_F(EngineSimFaultTest, ReplaysRecordedAnswersByteForByte) {
  struct Case {
    std::string file;
    long status;
  };
  const std::vector<Case> cases = {
      {"docker-20.10/15-stats-bw-peer-1-v1.41", 200},   // Content-Length
      {"podman-4.3/14-stats-bw-peer-1-v1.41", 200},     // chunked, no Content-Type
      {"docker-20.10/28-stats-unknown-id-v1.41", 404},  // JSON message
      {"docker-20.10/26-stats-created-not-running-v1.41", 200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    auto fault = Fault::ReplayFile(Sample(c.file + ".http"));
    ASSERT_TRUE(fault.ok()) << fault.error().message();
    sim_->SetFault(Route::kStats, *fault);
    const Answer a = Stats(0);
    EXPECT_EQ(a.status, c.status);
    EXPECT_EQ(a.body, ReadWholeFile(Sample(c.file + ".body")));
    sim_->ClearFaults();
  }

  // podman's answer for a stopped container: 200 with an empty chunked body.
  auto empty = Fault::ReplayFile(Sample("podman-4.3/22-stats-created-not-running-v1.41.http"));
  ASSERT_TRUE(empty.ok());
  sim_->SetFault(Route::kStats, *empty);
  const Answer a = Stats(0);
  EXPECT_EQ(a.outcome, Outcome::kOk);
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.body, "");

  EXPECT_FALSE(Fault::ReplayFile(dir_.File("missing.http")).ok());
}

}  // namespace
}  // namespace enginesim_test
