#include "config/options.h"

#include "platform/cli/parser.h"

namespace config {

void DeclareOptions(cli::Parser& parser, Options& options) {
  parser.Add({.name = "scrape_uri",
              .short_letter = 's',
              .help = "Scrape URI",
              .default_text = kDefaultScrapeUri,
              .target = &options.scrape_uri});
  parser.Add({.name = "insecure",
              .help = "Ignore server certificate if using https, Default: false.",
              .target = &options.insecure});
}

}  // namespace config
