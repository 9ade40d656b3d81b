// What an HTTP server is set up with, apart from its address and routes: its limits and where
// it reports the trouble it handles by itself. The server's rooms (listener, worker slots)
// take these without knowing the server.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>

#include "platform/http/client_limits.h"

namespace http {

enum class Severity { kWarn, kError };
// Trouble the server handles by itself (refused requests, failed accepts), for the log. Called
// from any thread, once at the start of each run of failures of one kind.
using Reporter = std::function<void(Severity, const std::string& line)>;

struct ServerOptions {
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
  // How long a worker thread waits for the next request once its own is answered.
  std::chrono::milliseconds worker_idle_time = kWorkerIdleTime;
  std::chrono::milliseconds request_timeout = kRequestTimeout;
  std::chrono::milliseconds idle_timeout = kIdleTimeout;
  std::chrono::milliseconds write_stall_timeout = kWriteStallTimeout;
  int descriptor_reserve = kDescriptorReserve;
  // Client connections open at once; 0: as many as the open-file limit leaves room for after
  // the reserve, and at most kMostConnections.
  size_t max_connections = 0;
  // Bytes of worker replies held for clients at once (reply_budget.h); 0: DerivedReplyBudget.
  size_t reply_budget = 0;
  Reporter report;  // empty: reported nowhere
};

}  // namespace http
