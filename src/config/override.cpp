#include "config/override.h"

#include "pkg/logger/logger.h"

namespace config {

void ApplyScrapeUriOverride(const std::string& scrape_uri, Settings& settings) {
  if (scrape_uri.empty()) return;
  logger::Infof("Using command-line parameters to override configuration parameters");
  settings.ScrapeUri = scrape_uri;
}

}  // namespace config
