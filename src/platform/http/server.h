#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "pkg/utils/result.h"
#include "platform/http/router.h"
#include "platform/http/server_options.h"

namespace http {

// An HTTP/1.1 server without TLS: keep-alive, HEAD answered without a body, concurrent
// handlers, and a graceful shutdown within a deadline. Outside load never ends it: slow and
// abandoned clients are timed out, a worker that cannot be had is a 503, and a shortage of
// descriptors slows accepting down instead of spinning.
class Server {
 public:
  using Severity = http::Severity;
  using Reporter = http::Reporter;
  using Options = ServerOptions;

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
// The reply would not fit beside the replies waiting for clients to take them.
extern const char kRepliesHeldText[];

}  // namespace http
