#include "platform/http/server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <thread>

#include "pkg/utils/event.h"
#include "support/http_client.h"

namespace {

using testing_support::Fetch;
using testing_support::HttpCall;
using namespace std::chrono_literals;

// A server on 127.0.0.1 with an ephemeral port, serving on a thread of its own.
class LiveServer {
 public:
  explicit LiveServer(http::Router router) : server_("127.0.0.1:0", std::move(router)) {
    serve_ = std::async(std::launch::async, [this] { return server_.ListenAndServe(); });
    while (server_.BoundPort() == 0 && serve_.wait_for(1ms) != std::future_status::ready) {
    }
  }
  ~LiveServer() { Shutdown(std::chrono::steady_clock::now() + 2s); }
  unsigned short port() const { return server_.BoundPort(); }
  utils::Error Shutdown(std::chrono::steady_clock::time_point deadline) {
    utils::Error err = server_.Shutdown(deadline);
    if (serve_.valid()) {
      EXPECT_TRUE(serve_.get().closed);
    }
    return err;
  }

 private:
  http::Server server_;
  std::future<http::Server::Outcome> serve_;
};

void Echo(const http::Request& req, http::Response& res) {
  res.SetHeader("Content-Type", "text/plain");
  res.SetHeader("X-Method", std::string(req.method_string()));
  res.message.body() = "hello from " + std::string(http::RequestPath(req));
}

http::Router EchoRouter() {
  http::Router router;
  router.Handle("/echo", Echo);
  router.Handle("/work", Echo, http::Dispatch::kWorker);
  return router;
}

// Raw connection for keep-alive and malformed-request cases.
int Connect(unsigned short port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  timeval tv{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  return fd;
}

std::string ReadUntil(int fd, const std::string& marker) {
  std::string got;
  char buf[4096];
  while (got.find(marker) == std::string::npos) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  return got;
}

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
  int fd = Connect(server.port());
  for (const char* path : {"/echo", "/work", "/echo"}) {
    std::string request = std::string("GET ") + path + " HTTP/1.1\r\nHost: x\r\n\r\n";
    ASSERT_EQ(::send(fd, request.data(), request.size(), 0), static_cast<ssize_t>(request.size()));
    std::string reply = ReadUntil(fd, std::string("hello from ") + path);
    EXPECT_NE(reply.find("HTTP/1.1 200 OK"), std::string::npos) << reply;
    EXPECT_EQ(reply.find("Connection: close"), std::string::npos) << reply;
  }
  ::close(fd);
}

TEST(HttpServer, OversizedRequestsGetAnErrorReplyNotABuffer) {
  http::Server::Options options;
  options.header_limit = 4096;
  options.body_limit = 1024;
  http::Server raw("127.0.0.1:0", EchoRouter(), options);
  auto serve = std::async(std::launch::async, [&] { return raw.ListenAndServe(); });
  while (raw.BoundPort() == 0) std::this_thread::sleep_for(1ms);

  auto big_body =
      Fetch(raw.BoundPort(),
            HttpCall{.method = "POST", .target = "/echo", .body = std::string(4096, 'x')});
  ASSERT_TRUE(big_body.ok());
  EXPECT_EQ(big_body->status, 413);
  auto big_header = Fetch(
      raw.BoundPort(), HttpCall{.target = "/echo", .headers = {{"X-Big", std::string(8192, 'y')}}});
  ASSERT_TRUE(big_header.ok());
  EXPECT_EQ(big_header->status, 431);

  int fd = Connect(raw.BoundPort());
  std::string garbage = "NOT HTTP AT ALL\r\n\r\n";
  ::send(fd, garbage.data(), garbage.size(), 0);
  EXPECT_NE(ReadUntil(fd, "\r\n\r\n").find("400"), std::string::npos);
  ::close(fd);
  EXPECT_FALSE(raw.Shutdown(std::chrono::steady_clock::now() + 2s));
  EXPECT_TRUE(serve.get().closed);
}

// A worker handler that blocks until released never delays inline routes, and overlapping
// worker requests run at the same time.
TEST(HttpServer, BlockingHandlersRunOffTheIoThreads) {
  utils::Event release;
  std::atomic<int> inside{0};
  http::Router router;
  router.Handle("/fast", Echo);
  router.Handle(
      "/slow",
      [&](const http::Request& req, http::Response& res) {
        ++inside;
        release.Wait();
        Echo(req, res);
      },
      http::Dispatch::kWorker);
  http::Server::Options one_io_thread;
  one_io_thread.io_threads = 1;
  http::Server raw("127.0.0.1:0", std::move(router), one_io_thread);
  auto serve = std::async(std::launch::async, [&] { return raw.ListenAndServe(); });
  while (raw.BoundPort() == 0) std::this_thread::sleep_for(1ms);

  auto slow1 = std::async(std::launch::async,
                          [&] { return Fetch(raw.BoundPort(), HttpCall{.target = "/slow"}); });
  auto slow2 = std::async(std::launch::async,
                          [&] { return Fetch(raw.BoundPort(), HttpCall{.target = "/slow"}); });
  while (inside < 2)
    std::this_thread::sleep_for(1ms);  // both scrapes are in their handlers at once

  auto fast = Fetch(raw.BoundPort(), HttpCall{.target = "/fast"});
  ASSERT_TRUE(fast.ok());
  EXPECT_EQ(fast->status, 200);
  EXPECT_FALSE(release.Raised());

  release.Raise();
  EXPECT_EQ(slow1.get()->body, "hello from /slow");
  EXPECT_EQ(slow2.get()->body, "hello from /slow");
  EXPECT_FALSE(raw.Shutdown(std::chrono::steady_clock::now() + 2s));
  EXPECT_TRUE(serve.get().closed);
}

TEST(HttpServer, ShutdownClosesIdleConnectionsAndWaitsForBusyOnes) {
  utils::Event release;
  std::atomic<bool> entered{false};
  http::Router router;
  router.Handle("/echo", Echo);
  router.Handle(
      "/slow",
      [&](const http::Request& req, http::Response& res) {
        entered = true;
        release.Wait();
        Echo(req, res);
      },
      http::Dispatch::kWorker);
  auto server = std::make_unique<LiveServer>(std::move(router));
  unsigned short port = server->port();

  int idle = Connect(port);  // keep-alive connection with no request in progress
  std::string request = "GET /echo HTTP/1.1\r\nHost: x\r\n\r\n";
  ::send(idle, request.data(), request.size(), 0);
  ReadUntil(idle, "hello from /echo");

  auto slow =
      std::async(std::launch::async, [&] { return Fetch(port, HttpCall{.target = "/slow"}); });
  while (!entered) std::this_thread::sleep_for(1ms);

  // The busy request outlives the deadline.
  utils::Error err = server->Shutdown(std::chrono::steady_clock::now() + 200ms);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.message(), http::kDeadlineExceeded);
  char byte;
  EXPECT_EQ(::recv(idle, &byte, 1, 0), 0) << "idle connection closed";
  ::close(idle);
  EXPECT_FALSE(testing_support::Get(port, "/echo").ok()) << "no longer accepting";

  // Once released it still gets its answer, with the connection closing after it.
  release.Raise();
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
