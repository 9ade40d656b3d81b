// Handlers that answer with what they were asked, for tests of the HTTP server. Header only:
// tests that use it link bw_http.
#pragma once

#include <string>

#include "platform/http/router.h"

namespace testing_support {

// Answers "hello from " and the request path, with the method in X-Method.
inline void Echo(const http::Request& req, http::Response& res) {
  res.SetHeader("Content-Type", "text/plain");
  res.SetHeader("X-Method", std::string(req.method_string()));
  res.message.body() = "hello from " + std::string(http::RequestPath(req));
}

// "/echo" inline and "/work" on a worker, both answered by Echo; nothing else.
inline http::Router EchoRouter() {
  http::Router router;
  router.Handle("/echo", Echo);
  router.Handle("/work", Echo, http::Dispatch::kWorker);
  return router;
}

}  // namespace testing_support
