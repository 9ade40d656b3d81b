#pragma once

#include <string>

namespace config {

// Values of the command-line options this package declares. Written once by the command-line
// parse on the start routine's thread; read-only afterwards.
struct Options {
  std::string scrape_uri;  // --scrape_uri / -s
  bool insecure = false;   // --insecure
};
Options& CommandLineOptions();

}  // namespace config
