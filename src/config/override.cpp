#include "config/override.h"

#include "config/options.h"
#include "pkg/logger/logger.h"

namespace config {

void ApplyScrapeUriOverride(Settings& settings) {
  const std::string& scrape_uri = CommandLineOptions().scrape_uri;
  if (scrape_uri.empty()) return;
  logger::Infof("Using command-line parameters to override configuration parameters");
  settings.ScrapeUri = scrape_uri;
}

}  // namespace config
