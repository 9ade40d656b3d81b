/*
 * Matches a path against the registered patterns in order, so the first of two equal patterns
 * wins, except that the last "/" does.
 */
#include "platform/http/router.h"

namespace http {

void Router::Handle(std::string pattern, Handler handler, Dispatch dispatch) {
  routes_.emplace_back(std::move(pattern), Route{std::move(handler), dispatch});
  // Found again after each insertion, because a growing vector moves its routes and would leave
  // the pointer dangling.
  fallback_ = nullptr;
  for (const auto& [p, route] : routes_) {
    if (p == "/") fallback_ = &route;
  }
}

const Route* Router::Find(std::string_view path) const {
  for (const auto& [pattern, route] : routes_) {
    if (pattern != "/" && pattern == path) return &route;
  }
  return fallback_;
}

}  // namespace http
