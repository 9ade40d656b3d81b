#pragma once

#include <string>

namespace cli {
class Parser;
}

namespace exporter {

// Values of the command-line options this package declares. Written once by the command-line
// parse on the start routine's thread; read-only afterwards.
struct Options {
  std::string config_path;  // --config / -c
};
Options& CommandLineOptions();

inline constexpr char kDefaultConfigPath[] = "/etc/tarn-exporter/brinewatch-exporter.yaml";

// Declares --config (-c) into `parser` and gives the parser's help option its short letter -h.
void DeclareOptions(cli::Parser& parser);

}  // namespace exporter
