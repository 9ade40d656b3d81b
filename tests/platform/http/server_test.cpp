#include "platform/http/server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <set>
#include <thread>

#include "pkg/utils/event.h"
#include "platform/http/request_parser.h"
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

TEST(HttpServer, EveryMethodIsServedAlikeAndHeadHasNoBody) {
  LiveServer server(EchoRouter());
  auto get = Fetch(server.port(), HttpCall{.method = "GET", .target = "/echo?q=1"});
  ASSERT_TRUE(get.ok()) << get.error().message();
  EXPECT_EQ(get->status, 200);
  EXPECT_EQ(get->body, "hello from /echo");
  for (std::string method : {"POST", "PUT", "DELETE", "PATCH", "OPTIONS", "HEAD"}) {
    auto reply = Fetch(server.port(), HttpCall{.method = method, .target = "/echo"});
    ASSERT_TRUE(reply.ok()) << method;
    EXPECT_EQ(reply->status, 200) << method;
    EXPECT_EQ(reply->Header("x-method"), method);
    EXPECT_EQ(reply->Header("content-type"), "text/plain") << method;
    EXPECT_EQ(reply->Header("content-length"), "16") << method;
    EXPECT_EQ(reply->body, method == "HEAD" ? "" : "hello from /echo") << method;
  }
}

TEST(HttpServer, UnknownPathWithoutCatchAllGetsThePlainNotFound) {
  LiveServer server(EchoRouter());
  auto reply = Fetch(server.port(), HttpCall{.target = "/nowhere"});
  ASSERT_TRUE(reply.ok());
  EXPECT_EQ(reply->status, 404);
  EXPECT_EQ(reply->body, "404 page not found\n");
  EXPECT_EQ(reply->Header("content-type"), "text/plain; charset=utf-8");
  EXPECT_EQ(reply->Header("x-content-type-options"), "nosniff");
}

TEST(HttpServer, KeepAliveServesSeveralRequestsOnOneConnection) {
  LiveServer server(EchoRouter());
  RawConnection conn(server.port());
  for (const char* path : {"/echo", "/work", "/echo"}) {
    ASSERT_TRUE(conn.Send(std::string("GET ") + path + " HTTP/1.1\r\nHost: x\r\n\r\n"));
    std::string reply = conn.ReadUntil(std::string("hello from ") + path);
    EXPECT_NE(reply.find("HTTP/1.1 200 OK"), std::string::npos) << reply;
    EXPECT_EQ(reply.find("Connection: close"), std::string::npos) << reply;
  }
}

TEST(HttpServer, OversizedRequestsGetAnErrorReplyNotABuffer) {
  http::Server::Options options;
  options.header_limit = 4096;
  options.body_limit = 1024;
  LiveServer raw(EchoRouter(), options);

  auto big_body = Fetch(
      raw.port(), HttpCall{.method = "POST", .target = "/echo", .body = std::string(4096, 'x')});
  ASSERT_TRUE(big_body.ok());
  EXPECT_EQ(big_body->status, 413);
  auto big_header = Fetch(
      raw.port(), HttpCall{.target = "/echo", .headers = {{"X-Big", std::string(8192, 'y')}}});
  ASSERT_TRUE(big_header.ok());
  EXPECT_EQ(big_header->status, 431);

  RawConnection conn(raw.port());
  conn.Send("NOT HTTP AT ALL\r\n\r\n");
  EXPECT_NE(conn.ReadUntil("\r\n\r\n").find("400"), std::string::npos);
  EXPECT_FALSE(raw.Shutdown(std::chrono::steady_clock::now() + 2s));
  EXPECT_TRUE(raw.closed());
}

// Beast keeps a field's name and value in 16-bit lengths: a longer one, well inside the header
// limit, is refused like an oversized header, in the header and in a chunked trailer alike, and
// the connection closes after the answer.
TEST(HttpServer, FieldsLongerThanAFieldHoldsGet431AndTheConnectionCloses) {
  LiveServer server(EchoRouter());
  const std::string longest(http::kMaxFieldSize, 'v');
  const std::string too_long(http::kMaxFieldSize + 1, 'v');
  std::string many_trailer_fields;
  while (many_trailer_fields.size() <= (1 << 20) + 65536) {
    many_trailer_fields += "X-T: " + std::string(60000, 't') + "\r\n";
  }
  struct Case {
    const char* name;
    std::string request;
    int status;
  };
  const Case cases[] = {
      {"longest value", "GET /echo HTTP/1.1\r\nHost: x\r\nX-Long: " + longest + "\r\n\r\n", 200},
      {"value", "GET /echo HTTP/1.1\r\nHost: x\r\nX-Long: " + too_long + "\r\n\r\n", 431},
      {"name", "GET /echo HTTP/1.1\r\nHost: x\r\nX" + too_long + ": v\r\n\r\n", 431},
      {"host", "GET /echo HTTP/1.1\r\nHost: " + too_long + "\r\n\r\n", 431},
      {"trailer",
       "POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n1\r\na\r\n0\r\n"
       "X-Trailer: " +
           too_long + "\r\n\r\n",
       431},
      {"trailer beyond the header limit",
       "POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n1\r\na\r\n0\r\n" +
           many_trailer_fields + "\r\n",
       431},
  };
  for (const Case& c : cases) {
    RawConnection conn(server.port());
    ASSERT_TRUE(conn.Send(c.request)) << c.name;
    std::string reply = conn.ReadUntil("\r\n\r\n");
    EXPECT_EQ(reply.substr(0, 12), "HTTP/1.1 " + std::to_string(c.status)) << c.name;
    if (c.status == 431) {
      EXPECT_TRUE(conn.ClosedByPeerWithin(5s)) << c.name;
    }
  }
  auto after = Fetch(server.port(), HttpCall{.target = "/echo"});
  ASSERT_TRUE(after.ok());
  EXPECT_EQ(after->status, 200);
}

// A worker handler that blocks until released never delays inline routes, and overlapping
// worker requests run at the same time.
TEST(HttpServer, BlockingHandlersRunOffTheIoThreads) {
  testing_support::HeldHandler held;
  http::Router router;
  router.Handle("/fast", Echo);
  router.Handle("/slow", held.Holding(Echo), http::Dispatch::kWorker);
  http::Server::Options one_io_thread;
  one_io_thread.io_threads = 1;
  LiveServer raw(std::move(router), one_io_thread);

  auto slow1 = std::async(std::launch::async,
                          [&] { return Fetch(raw.port(), HttpCall{.target = "/slow"}); });
  auto slow2 = std::async(std::launch::async,
                          [&] { return Fetch(raw.port(), HttpCall{.target = "/slow"}); });
  held.WaitUntilInside(2);  // both scrapes are in their handlers at once

  auto fast = Fetch(raw.port(), HttpCall{.target = "/fast"});
  ASSERT_TRUE(fast.ok());
  EXPECT_EQ(fast->status, 200);
  EXPECT_FALSE(held.release.Raised());

  held.release.Raise();
  EXPECT_EQ(slow1.get()->body, "hello from /slow");
  EXPECT_EQ(slow2.get()->body, "hello from /slow");
  EXPECT_FALSE(raw.Shutdown(std::chrono::steady_clock::now() + 2s));
  EXPECT_TRUE(raw.closed());
}

// Scrapes in a row are served by one thread that waits for the next instead of ending, and
// shutdown does not wait for its idle time.
TEST(HttpServer, BlockingRequestsInARowShareAThread) {
  std::mutex mu;
  std::set<std::thread::id> threads;
  http::Router router;
  router.Handle(
      "/slow",
      [&](const http::Request& request, http::Response& response) {
        std::lock_guard lock(mu);
        threads.insert(std::this_thread::get_id());
        Echo(request, response);
      },
      http::Dispatch::kWorker);
  http::Server::Options long_idle;
  long_idle.worker_idle_time = 10s;
  LiveServer raw(std::move(router), long_idle);
  for (int i = 0; i < 5; ++i) {
    auto reply = Fetch(raw.port(), HttpCall{.target = "/slow"});
    ASSERT_TRUE(reply.ok());
    EXPECT_EQ(reply->status, 200);
    // The answer reaches the client before its thread has gone back to wait for the next
    // request: give it that moment, which a loaded machine may stretch.
    std::this_thread::sleep_for(20ms);
  }
  // Without the idle wait every request would have a thread of its own.
  EXPECT_LE(threads.size(), 2u);
  const auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(raw.Shutdown(started + 2s));
  EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
}

TEST(HttpServer, ShutdownClosesIdleConnectionsAndWaitsForBusyOnes) {
  testing_support::HeldHandler held;
  http::Router router;
  router.Handle("/echo", Echo);
  router.Handle("/slow", held.Holding(Echo), http::Dispatch::kWorker);
  auto server = std::make_unique<LiveServer>(std::move(router));
  unsigned short port = server->port();

  RawConnection idle(port);  // keep-alive connection with no request in progress
  idle.Send("GET /echo HTTP/1.1\r\nHost: x\r\n\r\n");
  idle.ReadUntil("hello from /echo");

  auto slow =
      std::async(std::launch::async, [&] { return Fetch(port, HttpCall{.target = "/slow"}); });
  held.WaitUntilInside(1);

  // The busy request outlives the deadline.
  utils::Error err = server->Shutdown(std::chrono::steady_clock::now() + 200ms);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.message(), http::kDeadlineExceeded);
  EXPECT_TRUE(idle.ClosedByPeerWithin(5s)) << "idle connection closed";
  EXPECT_FALSE(testing_support::Get(port, "/echo").ok()) << "no longer accepting";

  // Once released it still gets its answer, with the connection closing after it.
  held.release.Raise();
  auto reply = slow.get();
  ASSERT_TRUE(reply.ok());
  EXPECT_EQ(reply->status, 200);
}

TEST(HttpServer, BindFailureIsReturned) {
  LiveServer first(EchoRouter());
  http::Server second("127.0.0.1:" + std::to_string(first.port()), EchoRouter());
  auto outcome = second.ListenAndServe();
  EXPECT_FALSE(outcome.closed);
  EXPECT_EQ(outcome.error.message(), "listen tcp 127.0.0.1:" + std::to_string(first.port()) +
                                         ": bind: address already in use");
  http::Server bad_port("127.0.0.1:70000", EchoRouter());
  EXPECT_TRUE(bad_port.ListenAndServe().error);
}

}  // namespace
