// The rate-limit step of the metrics route.
#pragma once

#include <memory>

#include "pkg/ratelimit/ratelimiter.h"
#include "server/ratelimit_options.h"
#include "server/request.h"

namespace server {

// The step that takes one token from `limiter` for each request and refuses the request with
// 429 and "rate limited" when there is none. Without a limiter (its creation failed) the step
// lets every request through.
HandlerFunc Ratelimit(std::shared_ptr<ratelimit::RateLimiter> limiter);

// Makes the limiter from the rate-limit options and returns its step, logging as set-up does.
// A limiter that cannot be made is logged as an error and leaves the step without a limit.
HandlerFunc NewRatelimitStep(const RateLimitOptions& options);

}  // namespace server
