#include "server/ratelimit_options.h"

#include "platform/cli/parser.h"

namespace server {

void DeclareRateLimitOptions(cli::Parser& parser, RateLimitOptions& options) {
  parser.Add({.name = "rate_limit_interval",
              .help = "rate limit interval",
              .default_text = "1s",
              .target = &options.rate_limit_interval});
  parser.Add({.name = "rate_limit_size",
              .help = "rate limit size",
              .default_text = "100",
              .target = &options.rate_limit_size});
  parser.Add({.name = "use_ratelimit", .help = "use rate limit", .target = &options.use_ratelimit});
}

}  // namespace server
