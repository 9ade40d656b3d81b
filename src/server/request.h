// One request to the metrics endpoint, and the middleware steps it passes through.
#pragma once

#include <functional>
#include <vector>

#include "pkg/utils/result.h"
#include "platform/http/message.h"

namespace server {

struct Request;

// A middleware step of the metrics endpoint. A step that refuses the request sets Error and
// answers the request itself (as a rule through Fail).
using HandlerFunc = std::function<void(Request&)>;

struct Request {
  const http::Request& Request;
  http::Response& ResponseWriter;
  utils::Error Error;
  std::vector<HandlerFunc> handlers;

  // Answers with `code`, Content-Type "text/html" and the text of Error as the whole body.
  void Fail(unsigned code);
};

}  // namespace server
