// A request as the server reads it from a connection, in pieces, with the server's parser under
// its limits, then routed by its path to the program's four routes.
#include <boost/beast/core/buffers_to_string.hpp>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "platform/http/message.h"
#include "platform/http/request_parser.h"
#include "platform/http/router.h"
#include "platform/http/server.h"

namespace {

namespace bh = boost::beast::http;

const http::Router& ProgramRouter() {
  static const http::Router* router = [] {
    auto* r = new http::Router();
    for (const char* pattern : {"/healthz", "/metrics", "/", "/favicon.ico"}) {
      r->Handle(pattern, [pattern](const http::Request&, http::Response& res) {
        res.message.body() = pattern;
      });
    }
    return r;
  }();
  return *router;
}

// Feeds `bytes` to the parser `piece` bytes at a time, as reads from a socket would.
bool ParseInPieces(std::string_view bytes, size_t piece, http::RequestParser& p) {
  boost::system::error_code ec;
  std::string pending;
  while (!bytes.empty() && !p.is_done()) {
    size_t n = std::min(piece, bytes.size());
    pending.append(bytes.substr(0, n));
    bytes.remove_prefix(n);
    size_t used = p.put(boost::asio::buffer(pending), ec);
    if (ec == bh::error::need_more) ec = {};
    if (ec) return false;
    pending.erase(0, used);
  }
  if (!p.is_done()) p.put_eof(ec);
  return !ec && p.is_done();
}

// What the router must answer for `path`: the route of that exact pattern, else "/".
std::string_view ExpectedRoute(std::string_view path) {
  for (std::string_view pattern : {"/healthz", "/metrics", "/favicon.ico"}) {
    if (path == pattern) return pattern;
  }
  return "/";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  size_t piece = 1 + data[0] % 64;
  std::string_view bytes = fuzz::AsText(data + 1, size - 1);

  http::Server::Options limits;
  http::RequestParser parser;
  parser.header_limit(static_cast<std::uint32_t>(limits.header_limit));
  parser.body_limit(limits.body_limit);
  if (!ParseInPieces(bytes, piece, parser)) return 0;

  http::Request request = parser.release();
  std::string_view path = http::RequestPath(request);
  const http::Route* route = ProgramRouter().Find(path);
  FUZZ_CHECK(route != nullptr);
  http::Response response;
  route->handler(request, response);
  FUZZ_CHECK(response.message.body() == ExpectedRoute(path));
  return 0;
}
