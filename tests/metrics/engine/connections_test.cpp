// How the engine client keeps, reuses, retries and closes its connections, and how it bounds
// a request in time, against the simulated engine over real sockets.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <new>
#include <thread>

#include "fixture.h"
#include "metrics/engine/client.h"

namespace metrics::engine {
namespace {

using enginesim::Fault;
using enginesim::Route;
using metrics_test::ClientFor;
using metrics_test::StartEngine;
using metrics_test::Transport;
using std::chrono::milliseconds;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

class MetricsEngineConnections : public ::testing::TestWithParam<Transport> {
 protected:
  void Start(enginesim::Options engine = {}, ClientOptions options = {},
             std::map<std::string, std::string> vars = {{"DOCKER_API_VERSION", "1.41"}}) {
    client_.reset();
    engine_.reset();
    engine_ = StartEngine(GetParam(), dir_, engine);
    ASSERT_TRUE(engine_);
    vars["DOCKER_HOST"] = engine_->DockerHost();
    client_ = ClientFor(std::move(vars), std::move(options));
    ASSERT_TRUE(client_);
  }

  std::string StatsPath(size_t i) {
    return "/containers/" + engine_->Containers()[i].id + "/stats";
  }
  std::string Stats(size_t i, EngineClient::Deadline deadline = {}) {
    auto reply = client_->Get(StatsPath(i), "stream=0", deadline);
    return reply ? "(no error)" : reply.error().message();
  }
  std::string CannotConnect() const {
    return "Cannot connect to the Docker daemon at " + engine_->DockerHost() +
           ". Is the docker daemon running?";
  }

  testing_support::TempDir dir_;
  std::unique_ptr<enginesim::Simulator> engine_;
  std::unique_ptr<EngineClient> client_;
};

TEST_P(MetricsEngineConnections, AnEngineThatClosesAfterEveryAnswerLosesNothing) {
  Start({.close_after_answer = true});
  for (size_t i = 0; i < 6; ++i) EXPECT_EQ(Stats(i % 3), "(no error)") << i;
  EXPECT_EQ(engine_->StatsRequests(), 6);
  // Each request after the first found its kept connection closed and went once more on a
  // new one; nothing reached the engine twice.
  EXPECT_EQ(engine_->Connections(), 6);
}

TEST_P(MetricsEngineConnections, RetriedOnceOnlyAndOnlyWhenNothingCameBack) {
  struct Case {
    std::string name;
    Fault fault;
    int stats_requests;  // what reached the engine
    std::string message;
  };
  const std::vector<Case> cases = {
      {"closed twice: the new connection fails too",
       std::move(Fault::CloseWithoutAnswer()).Times(2), 2, "error during connect: …"},
      {"closed once: the retry succeeds", std::move(Fault::CloseWithoutAnswer()).Times(1), 2,
       "(no error)"},
      {"part of an answer: not retried",
       std::move(Fault::Raw("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc")).Times(1), 1,
       "error during connect: …unexpected EOF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Start();
    ASSERT_EQ(Stats(0), "(no error)");  // leaves a kept connection
    engine_->ResetCounters();
    engine_->SetFault(Route::kStats, Fault(c.fault));
    std::string message = Stats(1);
    if (c.message.ends_with("…")) {
      EXPECT_THAT(message, StartsWith(c.message.substr(0, c.message.size() - 3)));
    } else if (size_t dots = c.message.find("…"); dots != std::string::npos) {
      EXPECT_THAT(message, StartsWith(c.message.substr(0, dots)));
      EXPECT_TRUE(message.ends_with(c.message.substr(dots + 3))) << message;
    } else {
      EXPECT_EQ(message, c.message);
    }
    EXPECT_EQ(engine_->StatsRequests(), c.stats_requests);
  }
  // A fresh connection that closes is not retried.
  Start();
  engine_->SetFault(Route::kStats, Fault::CloseWithoutAnswer());
  EXPECT_THAT(Stats(0), StartsWith("error during connect: "));
  EXPECT_EQ(engine_->StatsRequests(), 1);
}

// Requests sent at once on one connection get their answers in order; when the connection
// breaks off, a request whose answer had begun fails and the unanswered ones go again on a new
// connection; when the time is up, all that are left fail.
TEST_P(MetricsEngineConnections, PipelinedRequestsAnsweredInOrderOrSentAgain) {
  struct Case {
    std::string name;
    std::optional<Fault> second;  // the fault of the second answer
    std::vector<std::string> outcomes;
    int connections;
  };
  const std::string ok = "(no error)";
  const std::vector<Case> cases = {
      {"all answered", std::nullopt, {ok, ok, ok, ok}, 1},
      {"closed before the second: sent again",
       std::move(Fault::CloseWithoutAnswer()).Times(1),
       {ok, ok, ok, ok},
       2},
      {"the second cut short: it fails, the others are sent again",
       std::move(Fault::Raw("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc")).Times(1),
       {ok, "broke off", ok, ok},
       2},
      {"no answer to the second: the deadline ends it and the rest",
       std::move(Fault::NoAnswer()).Times(1),
       {ok, "cut", "cut", "cut"},
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Start();
    if (c.second)
      engine_->SetFault(Route::kStats, Fault(*c.second).ForContainer(engine_->Containers()[1].id));
    const std::vector<size_t> order = {0, 1, 2, 0};
    std::vector<ApiRequest> requests;
    for (size_t i : order) requests.push_back({StatsPath(i), "stream=0"});
    auto replies = client_->GetPipelined(
        requests, std::chrono::steady_clock::now() + milliseconds(500), kMaxReplyBodyBytes);
    ASSERT_EQ(replies.size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
      const std::string& expected = c.outcomes[i];
      if (expected == ok) {
        ASSERT_TRUE(replies[i]) << i << ": " << replies[i].error().message();
        EXPECT_THAT(*replies[i], ::testing::HasSubstr(engine_->Containers()[order[i]].id)) << i;
      } else {
        ASSERT_FALSE(replies[i]) << i;
        // A request cut by the deadline fails as one that cannot connect does; one whose
        // answer broke off names the request.
        const std::string message = replies[i].error().message();
        if (expected == "cut") {
          EXPECT_EQ(message, CannotConnect());
        } else {
          EXPECT_THAT(message, StartsWith("error during connect: Get \"http"));
        }
      }
    }
    EXPECT_EQ(engine_->Connections(), c.connections);
  }
}

// A body sink takes a long reply piece by piece as it arrives; its error fails the request as
// it is and costs the connection, whose reply is left unread.
TEST_P(MetricsEngineConnections, ABodySinkTakesTheReplyAsItArrives) {
  Start({.containers = 200});
  std::string taken;
  int pieces = 0;
  const BodySink keep = [&](std::string_view bytes) {
    taken += bytes;
    ++pieces;
    return utils::Error();
  };
  EXPECT_FALSE(client_->GetInto("/containers/json", "", {}, kMaxReplyBodyBytes, keep));
  EXPECT_GT(pieces, 1);
  EXPECT_GT(taken.size(), 100'000u);
  EXPECT_TRUE(taken.starts_with("[{")) << taken.substr(0, 100);
  EXPECT_EQ(taken.substr(taken.find_last_not_of("\r\n") - 1, 2), "}]");
  EXPECT_EQ(client_->IdleConnections(), 1u);
  const BodySink refuse = [](std::string_view) { return utils::Error("not a list"); };
  EXPECT_EQ(client_->GetInto("/containers/json", "", {}, kMaxReplyBodyBytes, refuse).message(),
            "not a list");
  EXPECT_EQ(client_->IdleConnections(), 0u);
  EXPECT_TRUE(client_->Get("/containers/json"));
}

// A stream ended by an exception (out of memory in its sink) gives its socket up in the cancel
// as well: the number is soon another file's, and a later Cancel must leave that file alone.
TEST_P(MetricsEngineConnections, AStreamEndedByAnExceptionLeavesNoSocketToCancel) {
  Start();
  engine_->EmitLine("{}\n");
  StreamCancel cancel;
  const BodySink fail = [](std::string_view) -> utils::Error { throw std::bad_alloc(); };
  const utils::Error ended = client_->Stream(
      "/events", "since=1", std::chrono::seconds(5), cancel, [] {}, fail);
  EXPECT_THAT(ended.message(), HasSubstr(std::string(kOutOfMemoryCause)));
  // Descriptors take the lowest free numbers: the stream's is among these.
  std::array<std::array<int, 2>, 8> pairs{};
  for (auto& pair : pairs) {
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair.data()), 0);
  }
  cancel.Cancel();
  for (auto& pair : pairs) {
    for (int fd : pair) EXPECT_EQ(::send(fd, "x", 1, MSG_NOSIGNAL | MSG_DONTWAIT), 1) << fd;
    for (int fd : pair) ::close(fd);
  }
}

TEST_P(MetricsEngineConnections, ADeadlineCutsTheRequestAndClosesItsConnection) {
  Start();
  ASSERT_EQ(Stats(0), "(no error)");
  ASSERT_EQ(client_->IdleConnections(), 1u);
  engine_->SetFault(Route::kStats, std::move(Fault::NoAnswer()).Times(1));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Stats(0, start + milliseconds(200)), CannotConnect());
  EXPECT_GE(std::chrono::steady_clock::now() - start, milliseconds(200));
  EXPECT_EQ(client_->IdleConnections(), 0u);
  // The next request needs a new connection; a deadline already past sends nothing.
  EXPECT_EQ(Stats(1), "(no error)");
  EXPECT_EQ(engine_->Connections(), 2);
  EXPECT_EQ(Stats(1, std::chrono::steady_clock::now()), CannotConnect());
  EXPECT_EQ(engine_->StatsRequests(), 3);
}

TEST_P(MetricsEngineConnections, ASilentEngineHoldsTheFirstRequestForOneTimeOutOnly) {
  // The ping and the request that waits for it share one bound: when the ping gets no answer
  // in time, the list is not sent at all.
  Start({}, {.request_timeout = milliseconds(300)}, {});
  engine_->SetFault(Route::kAny, Fault::NoAnswer());
  const auto start = std::chrono::steady_clock::now();
  auto reply = client_->Get("/containers/json");
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().message(), CannotConnect());
  EXPECT_GE(std::chrono::steady_clock::now() - start, milliseconds(300));
  EXPECT_THAT(engine_->RequestLines(), ElementsAre("HEAD /_ping"));
  // The version stays the fallback, and later requests get their own bound.
  engine_->ClearFaults();
  EXPECT_TRUE(client_->Get("/containers/json"));
  EXPECT_EQ(engine_->LastRequest().target, "/v1.24/containers/json");
}

TEST_P(MetricsEngineConnections, ChunkedRepliesReadWhole) {
  Start({.podman_style = true});
  auto body = client_->Get(StatsPath(0), "stream=0");
  ASSERT_TRUE(body) << body.error().message();
  EXPECT_THAT(*body, StartsWith("{"));
  EXPECT_TRUE(body->ends_with("}\n") || body->ends_with("}")) << body->substr(body->size() - 20);
  EXPECT_NE(body->find(engine_->Containers()[0].id), std::string::npos);
}

// A reply beyond the bound its request names fails, whatever the engine announces or keeps
// sending: a Content-Length at the bound at once, with nothing of the body read; an endless or
// long body once the bound is reached. The next request is answered; a body just under the
// bound is read whole.
TEST_P(MetricsEngineConnections, RepliesBeyondTheirBoundFail) {
  Start();
  constexpr size_t kBound = size_t{1} << 20;
  constexpr uint64_t kJustUnder256MiB = (uint64_t{256} << 20) - 1;
  Fault announced = Fault::LongBody(kJustUnder256MiB, 64 * 1024);
  announced.hold_after_flood = true;
  struct Case {
    std::string name;
    Fault fault;
  };
  const std::vector<Case> cases = {
      {"endless chunked body", Fault::EndlessChunkedBody()},
      {"Content-Length just under 256 MiB, then silence", announced},
      {"500 MB body", Fault::LongBody(500'000'000, 500'000'000)},
      {"Content-Length at the bound", Fault::LongBody(kBound, kBound)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    engine_->SetFault(Route::kStats, Fault(c.fault).Times(1));
    auto reply = client_->Get(StatsPath(0), "stream=0", {}, kBound);
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().message(),
              "error during connect: Get \"http://" +
                  std::string(GetParam() == Transport::kUnix ? "docker"
                                                             : engine_->DockerHost().substr(6)) +
                  "/v1.41" + StatsPath(0) + "?stream=0\": reply body larger than 1048576 bytes");
    EXPECT_EQ(Stats(0), "(no error)");
  }
  engine_->SetFault(Route::kStats, Fault::LongBody(kBound - 1, kBound - 1).Times(1));
  auto under = client_->Get(StatsPath(0), "stream=0", {}, kBound);
  ASSERT_TRUE(under) << under.error().message();
  EXPECT_EQ(under->size(), kBound - 1);
}

// Bytes that are no body count against one bound of their own, whatever the engine keeps
// sending: a chunk line, an extension or a trailer that never ends, or short ones without end,
// fail the request as soon as the bound is passed, never at the time-out. A long body in many
// small chunks is no framing, and is read whole.
TEST_P(MetricsEngineConnections, FramingBeyondItsBoundFails) {
  Start({}, {.request_timeout = std::chrono::seconds(60)});
  const std::string kFramingCause =
      "reply framing (header, chunk lines, trailer) longer than 65536 bytes";
  std::string long_extensions;  // chunks of one byte, each with an extension of 1,000 bytes
  for (int i = 0; i < 100; ++i) long_extensions += "1;" + std::string(1000, 'x') + "\r\n \r\n";
  struct Case {
    std::string name;
    Fault fault;
    std::string cause;
  };
  const std::vector<Case> cases = {
      {"endless chunk extension", Fault::EndlessFraming("1;", "e"), kFramingCause},
      {"endless leading zeros of a chunk size", Fault::EndlessFraming("", "0"), kFramingCause},
      {"endless trailer line", Fault::EndlessFraming("1\r\n{\r\n0\r\nX-T: ", "e"), kFramingCause},
      {"endless trailer fields", Fault::EndlessFraming("1\r\n{\r\n0\r\n", "X-T: e\r\n"),
       kFramingCause},
      {"short chunk lines with long extensions", Fault::EndlessFraming("", long_extensions),
       kFramingCause},
      {"informational replies without end", Fault::Flood("", "HTTP/1.1 100 Continue\r\n\r\n"),
       "too many 1xx informational replies"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    engine_->SetFault(Route::kStats, Fault(c.fault).Times(1));
    auto reply = client_->Get(StatsPath(0), "stream=0");
    ASSERT_FALSE(reply);
    EXPECT_THAT(reply.error().message(), ::testing::EndsWith("?stream=0\": " + c.cause));
    EXPECT_EQ(Stats(0), "(no error)");
  }
  std::string small_chunks;
  for (int i = 0; i < 50'000; ++i) small_chunks += "1;a=b\r\n \r\n";
  engine_->SetFault(Route::kStats, Fault::Raw("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n"
                                              "\r\n1\r\n[\r\n" +
                                              small_chunks + "1\r\n]\r\n0\r\nX-T: e\r\n\r\n")
                                       .Times(1));
  auto body = client_->Get(StatsPath(0), "stream=0");
  ASSERT_TRUE(body) << body.error().message();
  EXPECT_EQ(body->size(), 50'002u);
}

// A reply that nobody asked for, arriving on a kept connection while it idles, closes that
// connection: the next request goes on a new one and gets its own answer, never the stray one.
TEST_P(MetricsEngineConnections, AStrayReplyIsNeverTakenForTheNextAnswer) {
  Start();
  engine_->SetFault(Route::kStats, Fault::StrayReply(milliseconds(20)).Times(1));
  ASSERT_EQ(Stats(0), "(no error)");
  std::this_thread::sleep_for(milliseconds(200));  // the stray reply has come by now
  for (size_t i : {1, 2, 1}) {
    auto body = client_->Get(StatsPath(i), "stream=0");
    ASSERT_TRUE(body) << body.error().message();
    EXPECT_NE(body->find(engine_->Containers()[i].id), std::string::npos) << i;
  }
  EXPECT_EQ(engine_->StatsRequests(), 4);
  EXPECT_EQ(engine_->Connections(), 2);
}

TEST_P(MetricsEngineConnections, IdleConnectionsAreBoundedInNumber) {
  Start({}, {}, {{"DOCKER_API_VERSION", "1.41"}});
  engine_->SetFault(Route::kStats, Fault::Delay(milliseconds(100)));
  auto overlapping = [&](int n) {
    std::vector<std::thread> threads;
    for (int i = 0; i < n; ++i) threads.emplace_back([&, i] { Stats(i % 3); });
    for (auto& t : threads) t.join();
  };
  overlapping(4);
  EXPECT_EQ(client_->IdleConnections(), 1u);  // the default bound
  client_->SetMaxIdleConnections(3);
  overlapping(4);
  EXPECT_EQ(client_->IdleConnections(), 3u);
  client_->SetMaxIdleConnections(0);
  EXPECT_EQ(client_->IdleConnections(), 0u);
  EXPECT_EQ(Stats(0), "(no error)");
  EXPECT_EQ(client_->IdleConnections(), 0u);
}

TEST_P(MetricsEngineConnections, IdleConnectionsCloseWithoutFurtherRequests) {
  Start({}, {.idle_timeout = milliseconds(200)});
  const int before = metrics_test::OpenDescriptors();
  ASSERT_EQ(Stats(0), "(no error)");
  EXPECT_EQ(client_->IdleConnections(), 1u);
  // The client's end and the simulator's end both go once the idle bound has passed.
  EXPECT_EQ(metrics_test::DescriptorsSettleAt(before), before);
  EXPECT_EQ(client_->IdleConnections(), 0u);
  EXPECT_EQ(Stats(0), "(no error)");
  EXPECT_EQ(engine_->Connections(), 2);
  // The reaper, asleep with nothing to wait for, wakes for the next idle connection too.
  EXPECT_EQ(metrics_test::DescriptorsSettleAt(before), before);
  EXPECT_EQ(client_->IdleConnections(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Transports, MetricsEngineConnections,
                         ::testing::Values(Transport::kUnix, Transport::kTcp),
                         metrics_test::TransportName);

}  // namespace
}  // namespace metrics::engine
