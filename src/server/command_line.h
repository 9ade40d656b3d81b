// The command line: every option's value, parsed once at the start and handed to set-up.
#pragma once

#include <string>
#include <vector>

#include "config/options.h"
#include "exporter/options.h"
#include "server/ratelimit_options.h"

namespace cli {
class Parser;
}

namespace server {

// The values of all options, each group declared by the package that reads it.
struct CommandLine {
  config::Options scrape;         // --scrape_uri, --insecure
  exporter::Options config_file;  // --config
  RateLimitOptions rate_limit;    // --rate_limit_interval, --rate_limit_size, --use_ratelimit
};

// Declares every option into `parser` in the order of the help listing, with `values` as their
// targets.
void DeclareOptions(cli::Parser& parser, CommandLine& values);

// The parse step of set-up. Parses `args` (the program path first); a help request, a hidden
// option or an error ends the process here. Then checks the scrape URI, replacing one that fails
// its check by the default, and warns when the insecure flag is on.
CommandLine ParseCommandLine(std::vector<std::string> args);

}  // namespace server
