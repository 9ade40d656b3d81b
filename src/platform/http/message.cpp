#include "platform/http/message.h"

namespace http {

std::string_view RequestPath(const Request& request) {
  auto target = request.target();
  std::string_view t(target.data(), target.size());
  size_t q = t.find('?');
  return q == std::string_view::npos ? t : t.substr(0, q);
}

void PlainError(Response& response, unsigned status, std::string_view text) {
  namespace bh = boost::beast::http;
  response.message.erase(bh::field::content_length);
  response.message.set(bh::field::content_type, "text/plain; charset=utf-8");
  response.message.set("X-Content-Type-Options", "nosniff");
  response.message.result(status);
  response.message.body().assign(text.data(), text.size());
  response.message.body() += '\n';
}

}  // namespace http
