#pragma once

#include <string>

namespace exporter {

// Values of the command-line options this package declares. Written once by the command-line
// parse on the start routine's thread; read-only afterwards.
struct Options {
  std::string config_path;  // --config / -c
};
Options& CommandLineOptions();

}  // namespace exporter
