#include "platform/prom/handler.h"
#include "platform/prom/negotiation.h"
#include "server/server.h"

namespace server {

namespace {

std::string_view HeaderValue(const http::Request& request, boost::beast::http::field field) {
  auto it = request.find(field);
  if (it == request.end()) return {};
  return {it->value().data(), it->value().size()};
}

// Every line of a list header sent more than once, in order, joined for the negotiation.
std::string HeaderLines(const http::Request& request, boost::beast::http::field field) {
  std::string joined;
  auto [first, last] = request.equal_range(field);
  for (auto it = first; it != last; ++it) {
    if (it != first) joined += prom::kHeaderLineSeparator;
    joined.append(it->value().data(), it->value().size());
  }
  return joined;
}

}  // namespace

void Request::Fail(unsigned code) {
  ResponseWriter.SetHeader("Content-Type", "text/html");
  ResponseWriter.message.result(code);
  ResponseWriter.message.body() = Error.message();
}

void Server::Use(std::vector<HandlerFunc> steps) {
  for (auto& step : steps) handlers.push_back(std::move(step));
}

void Server::ServeHTTP(http::Response& response, const http::Request& request) {
  Request req{request, response, {}, handlers};
  for (const HandlerFunc& step : req.handlers) {
    step(req);
    if (req.Error) return;
  }
  namespace bh = boost::beast::http;
  prom::Reply reply = prom::ServeMetrics(*promReg, HeaderValue(request, bh::field::accept),
                                         HeaderLines(request, bh::field::accept_encoding));
  response.message.result(reply.status);
  for (const auto& [name, value] : reply.headers) response.SetHeader(name, value);
  response.message.body() = std::move(reply.body);
}

}  // namespace server
