#pragma once

#include <cstdint>

#include "pkg/utils/duration.h"

namespace cli {
class Parser;
}

namespace server {

// Values of the command-line options this package declares. Written once by the command-line
// parse on the start routine's thread; read-only afterwards.
struct Options {
  utils::Duration rate_limit_interval;  // --rate_limit_interval
  int64_t rate_limit_size = 0;          // --rate_limit_size
  bool use_ratelimit = false;           // --use_ratelimit
};
Options& CommandLineOptions();

// Declares --rate_limit_interval, --rate_limit_size and --use_ratelimit into `parser`.
void DeclareOptions(cli::Parser& parser);

}  // namespace server
