// An exporter Server inside the test process, serving the global collector registry: real routes
// from route set-up, real HTTP on a loopback port chosen by the system.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "exporter/registry.h"
#include "pkg/utils/event.h"
#include "platform/prom/registry.h"
#include "server/server.h"

namespace testing_support {

class InProcessExporter {
 public:
  explicit InProcessExporter(const std::string& metrics_path = "/metrics")
      : server_("brinewatch", "1.0.0", std::make_shared<prom::Registry>(),
                std::make_shared<utils::Event>()) {
    EXPECT_FALSE(exporter::RegisterPrometheus(*server_.promReg));
    server_.CommonConfig.Address = "127.0.0.1";
    server_.CommonConfig.Port = 0;
    server_.CommonConfig.MetricsPath = metrics_path;
  }
  ~InProcessExporter() { Stop(); }
  InProcessExporter(const InProcessExporter&) = delete;
  InProcessExporter& operator=(const InProcessExporter&) = delete;

  server::Server& server() { return server_; }

  // Runs route set-up with `rate_limit`, then serves on a thread of its own until Stop.
  utils::Error Start(const server::RateLimitOptions& rate_limit = {}) {
    if (utils::Error err = server_.setupHttpServer(rate_limit)) return err;
    http::Server* http = server_.server.get();
    serve_ = std::async(std::launch::async, [http] { return http->ListenAndServe(); });
    while (http->BoundPort() == 0 &&
           serve_.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) {
    }
    if (http->BoundPort() == 0) return serve_.get().error;
    return {};
  }

  unsigned short port() const { return server_.server ? server_.server->BoundPort() : 0; }

  void Stop() {
    if (!serve_.valid()) return;
    server_.server->Shutdown(std::chrono::steady_clock::now() + std::chrono::seconds(1));
    serve_.get();
  }

 private:
  server::Server server_;
  std::future<http::Server::Outcome> serve_;
};

}  // namespace testing_support
