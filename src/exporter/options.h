#pragma once

#include <string>

namespace cli {
class Parser;
}

namespace exporter {

// Values of the command-line options this package declares.
struct Options {
  std::string config_path;  // --config / -c
};

inline constexpr char kDefaultConfigPath[] = "/etc/tarn-exporter/brinewatch-exporter.yaml";

// Declares --config (-c) into `parser`, with `options` as its target, and gives the parser's help
// option its short letter -h.
void DeclareOptions(cli::Parser& parser, Options& options);

}  // namespace exporter
