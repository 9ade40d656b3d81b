// The metrics endpoint: the middleware steps, then the exposition of the metrics registry,
// collected within the scraper's time-out.
#include "pkg/utils/free_memory.h"
#include "platform/prom/handler.h"
#include "platform/prom/negotiation.h"
#include "platform/prom/pass.h"
#include "server/scrape_deadline.h"
#include "server/server.h"

namespace server {

namespace {

// `name` is a known header's field or any header's name.
template <class Name>
std::string_view HeaderValue(const http::Request& request, Name name) {
  auto it = request.find(name);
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

std::string_view ScrapeTimeoutHeader(const http::Request& request) {
  return HeaderValue(
      request, boost::beast::string_view(kScrapeTimeoutHeader.data(), kScrapeTimeoutHeader.size()));
}

// The scraper's time-out runs from when its request was read, which is earlier than now when the
// scrape waited for a worker thread.
std::chrono::steady_clock::time_point ArrivalOf(const http::Response& response) {
  if (response.received == std::chrono::steady_clock::time_point{}) {
    return std::chrono::steady_clock::now();
  }
  return response.received;
}

}  // namespace

void Server::Use(std::vector<HandlerFunc> steps) {
  for (auto& step : steps) handlers.push_back(std::move(step));
}

void Server::ServeHTTP(http::Response& response, const http::Request& request) {
  const auto arrival = ArrivalOf(response);
  Request req{request, response, {}, handlers};
  for (const HandlerFunc& step : req.handlers) {
    step(req);
    if (req.Error) return;
  }
  namespace bh = boost::beast::http;
  prom::ScopedPass pass(ScrapePass(ScrapeTimeoutHeader(request), arrival));
  prom::Reply reply = prom::ServeMetrics(*promReg, HeaderValue(request, bh::field::accept),
                                         HeaderLines(request, bh::field::accept_encoding));
  // Whatever the scrape freed (engine replies, samples, the body) goes back to the system once
  // scraping pauses; the size of the body says little of that once it is compressed.
  utils::ReleaseFreeMemorySoon();
  response.message.result(reply.status);
  for (const auto& [name, value] : reply.headers) response.SetHeader(name, value);
  response.message.body() = std::move(reply.body);
}

}  // namespace server
