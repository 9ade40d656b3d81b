#pragma once

#include <string>

namespace cli {
class Parser;
}

namespace config {

// Values of the command-line options this package declares. Written once by the command-line
// parse on the start routine's thread; read-only afterwards.
struct Options {
  std::string scrape_uri;  // --scrape_uri / -s
  bool insecure = false;   // --insecure
};
Options& CommandLineOptions();

// The scrape URI that stands when none is given or the given one fails its check.
inline constexpr char kDefaultScrapeUri[] = "";

// Declares --scrape_uri (-s) and --insecure into `parser`.
void DeclareOptions(cli::Parser& parser);

}  // namespace config
