// Clients that would hold the server: slow or silent senders, idle keep-alive connections,
// readers that stop reading, more scrapes than allowed, and more connections than descriptors.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <atomic>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "pkg/utils/event.h"
#include "platform/http/server.h"
#include "support/echo_routes.h"
#include "support/held_handler.h"
#include "support/http_client.h"
#include "support/live_server.h"
#include "support/raw_connection.h"

namespace {

using testing_support::Echo;
using testing_support::EchoRouter;
using testing_support::Fetch;
using testing_support::HttpCall;
using testing_support::LiveServer;
using testing_support::RawConnection;
using namespace std::chrono_literals;

// The reports a server makes, kept for the test to read.
struct Reports {
  std::mutex mu;
  std::vector<std::pair<http::Server::Severity, std::string>> lines;
  http::Server::Reporter Reporter() {
    return [this](http::Server::Severity severity, const std::string& line) {
      std::lock_guard lock(mu);
      lines.emplace_back(severity, line);
    };
  }
  std::vector<std::pair<http::Server::Severity, std::string>> Lines() {
    std::lock_guard lock(mu);
    return lines;
  }
};

// `n` requests for "/slow" sent at once, each on a thread of its own, with a time-out that
// leaves the handlers time to be held.
std::vector<std::future<utils::Result<testing_support::HttpReply>>> FetchSlowAtOnce(
    unsigned short port, int n) {
  std::vector<std::future<utils::Result<testing_support::HttpReply>>> answers;
  for (int i = 0; i < n; ++i) {
    answers.push_back(std::async(std::launch::async, [port] {
      return Fetch(port, HttpCall{.target = "/slow", .timeout = 10s});
    }));
  }
  return answers;
}

TEST(HttpClientLimits, RequestsThatDoNotArriveInTimeAreCutOff) {
  http::Server::Options options;
  options.request_timeout = 300ms;
  LiveServer server(EchoRouter(), options);
  struct Case {
    const char* name;
    std::string first_bytes;
    bool trickle;  // one more header byte every 50 ms, never the end of the header
  } cases[] = {
      {"silent after connecting", "", false},
      {"half a header", "GET /echo HTTP/1.1\r\nHost: x\r\n", false},
      {"slowloris", "GET /echo HTTP/1.1\r\n", true},
  };
  for (const Case& c : cases) {
    RawConnection conn(server.port());
    ASSERT_TRUE(conn.ok()) << c.name;
    conn.Send(c.first_bytes);
    bool closed = false;
    for (int i = 0; i < 200 && !closed; ++i) {  // at most 10 s
      closed = (c.trickle && !conn.Send("X")) || conn.ClosedByPeerWithin(50ms);
    }
    EXPECT_TRUE(closed) << c.name;
  }
  // A prompt client is unaffected.
  auto reply = Fetch(server.port(), HttpCall{.target = "/echo"});
  ASSERT_TRUE(reply.ok());
  EXPECT_EQ(reply->body, "hello from /echo");
}

TEST(HttpClientLimits, KeptAliveConnectionsWaitForTheIdleLimitThenClose) {
  // The request limit is short and the idle limit long: a pause between requests longer than
  // the request limit is still served.
  http::Server::Options patient;
  patient.request_timeout = 200ms;
  patient.idle_timeout = 30s;
  LiveServer server(EchoRouter(), patient);
  RawConnection conn(server.port());
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(conn.Send("GET /echo HTTP/1.1\r\nHost: x\r\n\r\n"));
    EXPECT_NE(conn.ReadUntil("hello from /echo").find("200 OK"), std::string::npos) << i;
    std::this_thread::sleep_for(600ms);
  }

  http::Server::Options brief;
  brief.idle_timeout = 300ms;
  LiveServer closing(EchoRouter(), brief);
  RawConnection idle(closing.port());
  ASSERT_TRUE(idle.Send("GET /echo HTTP/1.1\r\nHost: x\r\n\r\n"));
  EXPECT_NE(idle.ReadUntil("hello from /echo").find("200 OK"), std::string::npos);
  EXPECT_TRUE(idle.ClosedByPeerWithin(10s));
}

TEST(HttpClientLimits, AReaderThatStopsReadingLosesTheConnection) {
  utils::Event write_failed;
  std::string failure;
  http::Router router;
  router.Handle("/big", [&](const http::Request&, http::Response& res) {
    res.message.body().assign(64 << 20, 'x');  // far more than the socket buffers hold
    res.on_write_failure = [&](const std::string& error) {
      failure = error;
      write_failed.Raise();
    };
  });
  http::Server::Options options;
  options.write_stall_timeout = 300ms;
  LiveServer server(std::move(router), options);
  RawConnection conn(server.port());
  ASSERT_TRUE(conn.Send("GET /big HTTP/1.1\r\nHost: x\r\n\r\n"));
  // Never read: the server's writes stop making progress.
  EXPECT_TRUE(write_failed.WaitFor(10s));
  EXPECT_FALSE(failure.empty());
}

TEST(HttpClientLimits, ScrapesBeyondTheCapGet503AndTheRestIsServed) {
  testing_support::HeldHandler held;
  http::Router router;
  router.Handle("/echo", Echo);
  router.Handle("/slow", held.Holding(Echo), http::Dispatch::kWorker);
  Reports reports;
  http::Server::Options options;
  options.max_workers = 1;
  options.report = reports.Reporter();
  LiveServer server(std::move(router), options);

  auto first = std::async(std::launch::async,
                          [&] { return Fetch(server.port(), HttpCall{.target = "/slow"}); });
  held.WaitUntilInside(1);
  for (int i = 0; i < 3; ++i) {
    auto refused = Fetch(server.port(), HttpCall{.target = "/slow"});
    ASSERT_TRUE(refused.ok());
    EXPECT_EQ(refused->status, 503);
    EXPECT_EQ(refused->body, std::string(http::kAtWorkerCapText) + "\n");
    EXPECT_EQ(refused->Header("content-type"), "text/plain; charset=utf-8");
  }
  auto inline_route = Fetch(server.port(), HttpCall{.target = "/echo"});
  ASSERT_TRUE(inline_route.ok());
  EXPECT_EQ(inline_route->status, 200);

  held.release.Raise();
  EXPECT_EQ(first.get()->status, 200);
  auto after = Fetch(server.port(), HttpCall{.target = "/slow"});
  ASSERT_TRUE(after.ok());
  EXPECT_EQ(after->status, 200);
  auto lines = reports.Lines();
  ASSERT_EQ(lines.size(), 1u) << "one report for the run of refusals";
  EXPECT_EQ(lines[0].first, http::Server::Severity::kWarn);
  EXPECT_NE(lines[0].second.find("1 requests in progress"), std::string::npos) << lines[0].second;
}

// With no cap on requests in progress, worker requests still get a bounded number of threads:
// the ones beyond wait for a thread and are all answered, and only those beyond the waiting
// room get 503.
TEST(HttpClientLimits, WorkerRequestsBeyondTheThreadsWaitAndAllAreAnswered) {
  testing_support::HeldHandler held;
  http::Router router;
  router.Handle("/slow", held.Holding(Echo), http::Dispatch::kWorker);
  Reports reports;
  http::Server::Options options;
  options.worker_threads = 2;
  options.waiting_workers = 3;
  options.report = reports.Reporter();
  LiveServer server(std::move(router), options);

  auto answered = FetchSlowAtOnce(server.port(), 5);
  held.WaitUntilInside(2);
  std::this_thread::sleep_for(200ms);  // the three others have arrived and wait
  EXPECT_EQ(held.inside, 2) << "more threads than the bound";
  auto refused = Fetch(server.port(), HttpCall{.target = "/slow"});
  ASSERT_TRUE(refused.ok());
  EXPECT_EQ(refused->status, 503);
  EXPECT_EQ(refused->body, std::string(http::kAtWorkerCapText) + "\n");

  held.release.Raise();
  for (auto& reply : answered) {
    auto got = reply.get();
    ASSERT_TRUE(got.ok()) << got.error().message();
    EXPECT_EQ(got->status, 200);
  }
  EXPECT_EQ(held.inside, 5);
  auto lines = reports.Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].second.find("5 requests in progress"), std::string::npos) << lines[0].second;
}

// A worker request that waits for a thread keeps the time it was read: a handler counts a
// client's time-out from its arrival, not from when a thread became free.
TEST(HttpClientLimits, AWaitingWorkerRequestKeepsTheTimeItWasRead) {
  testing_support::HeldHandler held;
  std::mutex mu;
  std::vector<std::chrono::steady_clock::duration> since_read;
  auto timed = [&](const http::Request& req, http::Response& res) {
    {
      std::lock_guard lock(mu);
      since_read.push_back(std::chrono::steady_clock::now() - res.received);
    }
    Echo(req, res);
  };
  http::Router router;
  router.Handle("/slow", held.Holding(timed), http::Dispatch::kWorker);
  http::Server::Options options;
  options.worker_threads = 1;
  LiveServer server(std::move(router), options);

  auto answered = FetchSlowAtOnce(server.port(), 2);
  held.WaitUntilInside(1);
  std::this_thread::sleep_for(300ms);  // the second request has been read and waits
  held.release.Raise();
  for (auto& reply : answered) EXPECT_EQ(reply.get()->status, 200);
  std::lock_guard lock(mu);
  ASSERT_EQ(since_read.size(), 2u);
  for (auto waited : since_read) {
    EXPECT_GE(waited, 250ms) << "the wait for a thread is not counted";
    EXPECT_LT(waited, 60s) << "no time of reading was kept";
  }
}

// Lowers this process's open-file limit for the life of the object.
class OpenFileLimit {
 public:
  explicit OpenFileLimit(rlim_t soft) {
    ::getrlimit(RLIMIT_NOFILE, &saved_);
    rlimit lowered = saved_;
    lowered.rlim_cur = soft;
    ::setrlimit(RLIMIT_NOFILE, &lowered);
  }
  ~OpenFileLimit() { ::setrlimit(RLIMIT_NOFILE, &saved_); }

 private:
  rlimit saved_{};
};

// Descriptors this process has open now.
int OpenDescriptors() {
  int count = 0;
  for (int fd = 0; fd < 65536; ++fd) count += ::fcntl(fd, F_GETFD) != -1 ? 1 : 0;
  return count;
}

double ProcessCpuSeconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& tv) { return tv.tv_sec + tv.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// With no descriptor left, accept fails for as long as the shortage lasts: the server waits
// between tries instead of spinning, says so once, and accepts again once there is room.
TEST(HttpClientLimits, AcceptBacksOffWhileDescriptorsRunOut) {
  Reports reports;
  http::Server::Options options;
  options.descriptor_reserve = 0;  // let accept itself run into the limit
  options.report = reports.Reporter();
  LiveServer server(EchoRouter(), options);
  std::vector<std::unique_ptr<RawConnection>> held;
  {
    OpenFileLimit limit(static_cast<rlim_t>(OpenDescriptors() + 40));
    // The test's own ends use descriptors too: about 20 connections fill the limit, and the
    // ones after it wait in the listen queue.
    for (int i = 0; i < 30; ++i) held.push_back(std::make_unique<RawConnection>(server.port()));
    std::this_thread::sleep_for(200ms);
    double before = ProcessCpuSeconds();
    std::this_thread::sleep_for(1s);
    EXPECT_LT(ProcessCpuSeconds() - before, 0.3) << "the accept loop spins";
  }
  // Let go once the limit is back: the server's reads of their ends then need no descriptor
  // of the sanitizers' own (UndefinedBehaviorSanitizer checks a type through a pipe, and
  // reports a false invalid vptr when it cannot open one).
  held.clear();
  auto reply = Fetch(server.port(), HttpCall{.target = "/echo", .timeout = 10s});
  ASSERT_TRUE(reply.ok()) << reply.error().message();
  EXPECT_EQ(reply->status, 200);
  auto lines = reports.Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].first, http::Server::Severity::kError);
  EXPECT_NE(lines[0].second.find("too many open files"), std::string::npos) << lines[0].second;
}

// Once the open connections fill what the limit leaves after the reserve, and each of them has
// a request in progress, new ones wait in the listen queue: nothing spins, nothing fails, and
// they are served as soon as there is room.
TEST(HttpClientLimits, ConnectionsBeyondTheBudgetWaitForRoom) {
  Reports reports;
  int open = OpenDescriptors();
  OpenFileLimit limit(static_cast<rlim_t>(open + 200));
  http::Server::Options options;
  options.descriptor_reserve = open + 150;  // room for about 50 connections
  options.report = reports.Reporter();
  LiveServer server(EchoRouter(), options);
  std::vector<std::unique_ptr<RawConnection>> held;
  for (int i = 0; i < 100; ++i) {
    held.push_back(std::make_unique<RawConnection>(server.port()));
    held.back()->Send("GET /echo HTTP/1.1\r\n");  // the rest of the header never comes
  }
  auto waiting = std::async(std::launch::async, [&] {
    return Fetch(server.port(), HttpCall{.target = "/echo", .timeout = 10s});
  });
  double before = ProcessCpuSeconds();
  EXPECT_EQ(waiting.wait_for(1s), std::future_status::timeout) << "served beyond the budget";
  EXPECT_LT(ProcessCpuSeconds() - before, 0.3) << "the accept loop spins";
  held.clear();
  auto reply = waiting.get();
  ASSERT_TRUE(reply.ok()) << reply.error().message();
  EXPECT_EQ(reply->status, 200);
  auto lines = reports.Lines();
  ASSERT_GE(lines.size(), 1u);
  EXPECT_EQ(lines[0].first, http::Server::Severity::kWarn);
  EXPECT_NE(lines[0].second.find("new connections wait"), std::string::npos) << lines[0].second;
}

// At the budget the connection that has waited longest for a request makes room, whether it
// was kept alive after a reply or has sent nothing since it connected; the others stay.
TEST(HttpClientLimits, AtTheBudgetTheLongestIdleConnectionMakesRoom) {
  Reports reports;
  http::Server::Options options;
  options.max_connections = 4;
  options.report = reports.Reporter();
  LiveServer server(EchoRouter(), options);
  std::vector<std::unique_ptr<RawConnection>> idle;
  for (int i = 0; i < 4; ++i) {
    idle.push_back(std::make_unique<RawConnection>(server.port()));
    if (i < 2) {  // kept alive after a reply; the other two never send a byte
      ASSERT_TRUE(idle.back()->Send("GET /echo HTTP/1.1\r\nHost: x\r\n\r\n"));
      ASSERT_NE(idle.back()->ReadUntil("hello from /echo").find("200 OK"), std::string::npos);
    }
    std::this_thread::sleep_for(50ms);  // each waits longer than the next
  }
  std::vector<std::unique_ptr<RawConnection>> newer;
  for (size_t closed = 1; closed <= 3; ++closed) {
    newer.push_back(std::make_unique<RawConnection>(server.port()));
    ASSERT_TRUE(newer.back()->Send("GET /echo HTTP/1.1\r\nHost: x\r\n\r\n"));
    EXPECT_NE(newer.back()->ReadUntil("hello from /echo").find("200 OK"), std::string::npos);
    EXPECT_TRUE(idle[closed - 1]->ClosedByPeerWithin(5s)) << closed;
    EXPECT_FALSE(idle[closed]->ClosedByPeerWithin(100ms)) << closed;
  }
  auto lines = reports.Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].first, http::Server::Severity::kWarn);
  EXPECT_NE(lines[0].second.find("4 connections open"), std::string::npos) << lines[0].second;
  EXPECT_NE(lines[0].second.find("closing the longest idle ones to make room"), std::string::npos)
      << lines[0].second;
}

// Bytes malloc has mapped for large blocks: where a reply body of many MiB lives.
size_t MappedBlockBytes() { return mallinfo2().hblkhd; }

// Once written, a reply's memory is let go: a kept-alive connection waiting for its next
// request holds nothing of it (each idle connection held its last scrape's body).
TEST(HttpClientLimits, AKeptAliveConnectionLetsItsLastReplyGo) {
  constexpr size_t kBody = 64 << 20;  // far above malloc's largest threshold for mapping
  http::Router router;
  router.Handle("/big", [&](const http::Request&, http::Response& res) {
    res.message.body().assign(kBody, 'x');
  });
  LiveServer server(std::move(router));
  const size_t before = MappedBlockBytes();
  RawConnection conn(server.port());
  ASSERT_TRUE(conn.Send("GET /big HTTP/1.1\r\nHost: x\r\n\r\n"));
  std::string head = conn.ReadUntil("\r\n\r\n");
  ASSERT_NE(head.find("200 OK"), std::string::npos);
  size_t body = head.size() - head.find("\r\n\r\n") - 4;
  std::vector<char> buf(1 << 20);
  while (body < kBody) {
    ssize_t n = ::recv(conn.fd(), buf.data(), buf.size(), 0);
    ASSERT_GT(n, 0);
    body += static_cast<size_t>(n);
  }
  bool released = false;
  for (int i = 0; i < 250 && !released; ++i) {
    released = MappedBlockBytes() < before + kBody / 4;
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_TRUE(released) << "the idle connection still holds " << MappedBlockBytes() - before
                        << " bytes";
  EXPECT_FALSE(conn.ClosedByPeerWithin(100ms)) << "kept alive";
}

// Sends a request for `target` and reads the reply up to `marker` (by default the end of its
// head), and whatever came with it.
std::string AskFor(RawConnection& conn, const std::string& target,
                   const std::string& marker = "\r\n\r\n") {
  if (!conn.Send("GET " + target + " HTTP/1.1\r\nHost: x\r\n\r\n")) return {};
  return conn.ReadUntil(marker);
}

// Reads `bytes` more from the connection, then stops reading.
void ReadSome(RawConnection& conn, size_t bytes) {
  std::vector<char> buf(1 << 20);
  while (bytes > 0) {
    ssize_t n = ::recv(conn.fd(), buf.data(), std::min(buf.size(), bytes), 0);
    if (n <= 0) return;
    bytes -= static_cast<size_t>(n);
  }
}

// A router whose "/big" answers with `body_bytes`, far more than the socket buffers hold, on a
// worker or inline, counting the replies it makes; "/echo" answers inline.
http::Router BigReplyRouter(size_t body_bytes, http::Dispatch dispatch, std::atomic<int>& made) {
  http::Router router;
  router.Handle(
      "/big",
      [body_bytes, &made](const http::Request&, http::Response& res) {
        ++made;
        res.message.body().assign(body_bytes, 'x');
      },
      dispatch);
  router.Handle("/echo", Echo);
  return router;
}

constexpr size_t kBigReply = 64 << 20;

// Worker replies that clients do not read count against one budget: beyond it a new scrape is
// not even made and gets 503, until the held replies have stalled long enough to give way; the
// one whose client has taken least goes first, and a client that reads keeps its reply.
TEST(HttpClientLimits, RepliesHeldForClientsThatDoNotReadStayWithinTheirBudget) {
  std::atomic<int> made{0};
  Reports reports;
  http::Server::Options options;
  options.reply_budget = 2 * kBigReply + kBigReply / 2;
  options.report = reports.Reporter();
  LiveServer server(BigReplyRouter(kBigReply, http::Dispatch::kWorker, made), options);
  RawConnection least(server.port());
  RawConnection more(server.port());
  ASSERT_NE(AskFor(least, "/big").find("200 OK"), std::string::npos);
  ASSERT_NE(AskFor(more, "/big").find("200 OK"), std::string::npos);
  ReadSome(more, 16 << 20);  // takes more of its reply than `least`, then stops reading too

  RawConnection refused(server.port());
  std::string answer = AskFor(refused, "/big", http::kRepliesHeldText);
  EXPECT_NE(answer.find("503 Service Unavailable"), std::string::npos) << answer;
  EXPECT_NE(answer.find(http::kRepliesHeldText), std::string::npos) << answer;
  EXPECT_EQ(made, 2) << "a reply that cannot be held is not made";
  RawConnection inline_route(server.port());
  EXPECT_NE(AskFor(inline_route, "/echo").find("200 OK"), std::string::npos);

  std::this_thread::sleep_for(http::kReplyStallAtBudget + 200ms);
  RawConnection later(server.port());
  EXPECT_NE(AskFor(later, "/big").find("200 OK"), std::string::npos);
  EXPECT_EQ(made, 3);
  EXPECT_TRUE(least.ClosedByPeerWithin(5s)) << "the reply taken least gives way";
  EXPECT_FALSE(more.ClosedByPeerWithin(200ms));
  auto lines = reports.Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].first, http::Server::Severity::kWarn);
  EXPECT_NE(lines[0].second.find("fill their budget of"), std::string::npos) << lines[0].second;
}

// At the connection budget with no connection idle, one whose reply makes no progress makes
// room: a client that asks and never reads cannot keep the next request out until the write
// stall limit.
TEST(HttpClientLimits, AtTheBudgetAStalledReplyMakesRoom) {
  std::atomic<int> made{0};
  http::Server::Options options;
  options.max_connections = 2;
  LiveServer server(BigReplyRouter(kBigReply, http::Dispatch::kInline, made), options);
  std::vector<std::unique_ptr<RawConnection>> stalled;
  for (int i = 0; i < 2; ++i) {
    stalled.push_back(std::make_unique<RawConnection>(server.port()));
    ASSERT_NE(AskFor(*stalled.back(), "/big").find("200 OK"), std::string::npos);
  }
  auto reply = Fetch(server.port(), HttpCall{.target = "/echo", .timeout = 10s});
  ASSERT_TRUE(reply.ok()) << reply.error().message();
  EXPECT_EQ(reply->status, 200);
  int closed = 0;
  for (auto& conn : stalled) closed += conn->ClosedByPeerWithin(1s) ? 1 : 0;
  EXPECT_GE(closed, 1);
}

}  // namespace
