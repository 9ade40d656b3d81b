/*
 * Extracts the path that a request asks for and fills responses with plain-text errors. The path
 * is a view, normally into the request's own target, so it must not outlive the request or a
 * change to its target.
 */
#include "platform/http/message.h"

#include "pkg/utils/ascii.h"

namespace http {

namespace {

// The path of an absolute-form target ("http://host:port/path?query" becomes "/path?query";
// with no path, "/"); any other target as it is.
std::string_view WithoutSchemeAndAuthority(std::string_view target) {
  for (std::string_view scheme : {"http://", "https://"}) {
    if (!utils::StartsWithFoldAscii(target, scheme)) continue;
    std::string_view rest = target.substr(scheme.size());
    size_t path = rest.find_first_of("/?");
    if (path == std::string_view::npos || rest[path] == '?') return "/";
    return rest.substr(path);
  }
  return target;
}

}  // namespace

std::string_view RequestPath(const Request& request) {
  auto target = request.target();
  std::string_view t = WithoutSchemeAndAuthority({target.data(), target.size()});
  size_t q = t.find('?');
  return q == std::string_view::npos ? t : t.substr(0, q);
}

void PlainError(Response& response, unsigned status, std::string_view text) {
  namespace bh = boost::beast::http;
  // A length set for an earlier body would not match the new one.
  response.message.erase(bh::field::content_length);
  response.message.set(bh::field::content_type, "text/plain; charset=utf-8");
  response.message.set("X-Content-Type-Options", "nosniff");
  response.message.result(status);
  response.message.body().assign(text.data(), text.size());
  response.message.body() += '\n';
}

void NotFound(Response& response) { PlainError(response, 404, "404 page not found"); }

}  // namespace http
