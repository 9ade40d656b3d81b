#include "server/ratelimit.h"

#include <utility>

#include "pkg/logger/logger.h"

namespace server {

HandlerFunc Ratelimit(std::shared_ptr<ratelimit::RateLimiter> limiter) {
  return [limiter = std::move(limiter)](Request& request) {
    if (!limiter) return;
    if (utils::Error err = limiter->Get()) {
      request.Error = std::move(err);
      request.Fail(429);
    }
  };
}

HandlerFunc NewRatelimitStep(const RateLimitOptions& options) {
  std::shared_ptr<ratelimit::RateLimiter> limiter;
  auto made = ratelimit::NewRateLimiter(options.rate_limit_interval, options.rate_limit_size);
  if (made.ok()) {
    limiter = std::move(made.value());
  } else {
    logger::Errorf("ratelimit middleware init error: %v", made.error());
  }
  logger::Infof("ratelimit middleware init");
  logger::Debugf("ratelimit middleware init rateLimitInterval: %v, rateLimitSize: %v\n",
                 options.rate_limit_interval, options.rate_limit_size);
  return Ratelimit(std::move(limiter));
}

}  // namespace server
