// The rate-limit options of the metrics route.
#pragma once

#include <cstdint>

#include "pkg/utils/duration.h"

namespace cli {
class Parser;
}

namespace server {

// The zero value leaves the metrics route without a limit.
struct RateLimitOptions {
  utils::Duration rate_limit_interval;  // --rate_limit_interval
  int64_t rate_limit_size = 0;          // --rate_limit_size
  bool use_ratelimit = false;           // --use_ratelimit
};

// Declares --rate_limit_interval, --rate_limit_size and --use_ratelimit into `parser`, with
// `options` as their targets.
void DeclareRateLimitOptions(cli::Parser& parser, RateLimitOptions& options);

}  // namespace server
