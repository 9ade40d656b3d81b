#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "pkg/utils/result.h"
#include "platform/http/client_limits.h"
#include "platform/http/router.h"

namespace http {

// An HTTP/1.1 server without TLS: keep-alive, HEAD answered without a body, concurrent
// handlers, and a graceful shutdown within a deadline. Outside load never ends it: slow and
// abandoned clients are timed out, a worker that cannot be had is a 503, and a shortage of
// descriptors slows accepting down instead of spinning.
class Server {
 public:
  enum class Severity { kWarn, kError };
  // Trouble the server handles by itself (refused requests, failed accepts), for the log. Called
  // from any thread, once at the start of each run of failures of one kind.
  using Reporter = std::function<void(Severity, const std::string& line)>;

  struct Options {
    int io_threads = 2;
    size_t header_limit = 1 << 20;  // bytes of request line and headers
    size_t body_limit = 1 << 20;    // bytes of request body
    // Worker requests in progress at once; 0 is no cap. A request beyond it gets 503 at once;
    // inline routes are never refused.
    int max_workers = 0;
    // Threads that run worker requests at once, and requests that may wait for one of them
    // (client_limits.h).
    size_t worker_threads = kMostWorkerThreads;
    size_t waiting_workers = kMostWaitingRequests;
    std::chrono::milliseconds request_timeout = kRequestTimeout;
    std::chrono::milliseconds idle_timeout = kIdleTimeout;
    std::chrono::milliseconds write_stall_timeout = kWriteStallTimeout;
    int descriptor_reserve = kDescriptorReserve;
    // Client connections open at once; 0: as many as the open-file limit leaves room for after
    // the reserve, and at most kMostConnections.
    size_t max_connections = 0;
    Reporter report;  // empty: reported nowhere
  };

  Server(std::string address, Router router);
  Server(std::string address, Router router, Options options);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds the listen address ("host:port"), then serves until Shutdown is called. Returns
  // {closed=true} after a shutdown, or the error that stopped it (a bind failure, for example).
  struct Outcome {
    bool closed = false;
    utils::Error error;
  };
  Outcome ListenAndServe();

  // Stops accepting, closes idle connections and waits for requests in progress until
  // `deadline`. Returns an error when the deadline passed first.
  utils::Error Shutdown(std::chrono::steady_clock::time_point deadline);

  // The bound port once listening (for listen addresses with port 0), else 0.
  unsigned short BoundPort() const;

  class Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

// The error Shutdown returns when requests were still in progress at the deadline.
extern const char kDeadlineExceeded[];

// The texts of the 503 answers to worker requests that cannot run now.
extern const char kAtWorkerCapText[];  // the cap on worker requests is reached
extern const char kNoThreadText[];     // no thread could be started for the request

}  // namespace http
