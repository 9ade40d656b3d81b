// Request and response types shared by the router, the handlers and the connections.
#pragma once

#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <chrono>
#include <functional>
#include <string>
#include <string_view>

namespace http {

using Request = boost::beast::http::request<boost::beast::http::string_body>;

struct Response {
  boost::beast::http::response<boost::beast::http::string_body> message;
  // Called when sending this response to the client fails; optional.
  std::function<void(const std::string& error)> on_write_failure;
  // When the request was read whole. A worker request that waited for a thread counts from
  // here, not from the moment a thread took it: the client's clock started before either.
  std::chrono::steady_clock::time_point received{};

  void SetHeader(std::string_view name, std::string_view value) {
    message.set(boost::beast::string_view(name.data(), name.size()),
                boost::beast::string_view(value.data(), value.size()));
  }
};

// The path of the request target, without the query; an absolute-form target
// ("http://host:port/metrics") gives its path.
std::string_view RequestPath(const Request& request);

// The plain-text error reply: no Content-Length, Content-Type "text/plain; charset=utf-8",
// X-Content-Type-Options "nosniff", the status, and `text` followed by a line feed.
void PlainError(Response& response, unsigned status, std::string_view text);

// The plain-text reply for a path that no route takes: 404 "404 page not found".
void NotFound(Response& response);

using Handler = std::function<void(const Request&, Response&)>;

}  // namespace http
