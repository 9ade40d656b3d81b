#include "exporter/options.h"

#include "platform/cli/parser.h"

namespace exporter {

void DeclareOptions(cli::Parser& parser, Options& options) {
  if (cli::Option* help = parser.Find("help")) help->short_letter = 'h';
  parser.Add({.name = "config",
              .short_letter = 'c',
              .help = "Configuration file",
              .default_text = kDefaultConfigPath,
              .target = &options.config_path});
}

}  // namespace exporter
