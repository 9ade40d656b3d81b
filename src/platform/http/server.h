#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "pkg/utils/result.h"
#include "platform/http/router.h"

namespace http {

// An HTTP/1.1 server without TLS: keep-alive, HEAD answered without a body, concurrent
// handlers, and a graceful shutdown within a deadline.
class Server {
 public:
  struct Options {
    int io_threads = 2;
    size_t header_limit = 1 << 20;  // bytes of request line and headers
    size_t body_limit = 1 << 20;    // bytes of request body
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

}  // namespace http
