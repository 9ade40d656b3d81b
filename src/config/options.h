#pragma once

#include <string>

namespace cli {
class Parser;
}

namespace config {

// Values of the command-line options this package declares.
struct Options {
  std::string scrape_uri;  // --scrape_uri / -s
  bool insecure = false;   // --insecure
};

// The scrape URI that stands when none is given or the given one fails its check.
inline constexpr char kDefaultScrapeUri[] = "";

// Declares --scrape_uri (-s) and --insecure into `parser`, with `options` as their targets.
void DeclareOptions(cli::Parser& parser, Options& options);

}  // namespace config
