// An http::Server on 127.0.0.1 with an ephemeral port, serving on a thread of its own while the
// test runs; at the end, serving must have ended by the shutdown. Header only: tests that use
// it link bw_http.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <utility>

#include "platform/http/server.h"

namespace testing_support {

class LiveServer {
 public:
  explicit LiveServer(http::Router router, http::Server::Options options = {})
      : server_("127.0.0.1:0", std::move(router), std::move(options)) {
    using namespace std::chrono_literals;
    serve_ = std::async(std::launch::async, [this] { return server_.ListenAndServe(); });
    while (server_.BoundPort() == 0 && serve_.wait_for(1ms) != std::future_status::ready) {
    }
    // Serving ended before it listened: say why at once, rather than letting the test's
    // requests go to port 0.
    if (server_.BoundPort() == 0) {
      ADD_FAILURE() << "the server did not start: " << serve_.get().error.message();
    }
  }
  ~LiveServer() {
    bool serving = serve_.valid();
    Shutdown(std::chrono::steady_clock::now() + std::chrono::seconds(2));
    if (serving) {
      EXPECT_TRUE(closed_);
    }
  }
  LiveServer(const LiveServer&) = delete;
  LiveServer& operator=(const LiveServer&) = delete;

  unsigned short port() const { return server_.BoundPort(); }
  // Shuts down (once) and reports whether serving ended by the shutdown.
  utils::Error Shutdown(std::chrono::steady_clock::time_point deadline) {
    utils::Error err = server_.Shutdown(deadline);
    if (serve_.valid()) closed_ = serve_.get().closed;
    return err;
  }
  bool closed() const { return closed_; }

 private:
  http::Server server_;
  std::future<http::Server::Outcome> serve_;
  bool closed_ = false;
};

}  // namespace testing_support
