#include "exporter/options.h"

#include "platform/cli/parser.h"

namespace exporter {

Options& CommandLineOptions() {
  static Options options;
  return options;
}

void DeclareOptions(cli::Parser& parser) {
  if (cli::Option* help = parser.Find("help")) help->short_letter = 'h';
  parser.Add({.name = "config",
              .short_letter = 'c',
              .help = "Configuration file",
              .default_text = kDefaultConfigPath,
              .target = &CommandLineOptions().config_path});
}

}  // namespace exporter
