// The settings step: the second reading of the configuration file, after the log file is set
// up, so its lines go there.
#include "config/override.h"
#include "exporter/unpack.h"
#include "pkg/logger/logger.h"
#include "server/server.h"

namespace server {

void Server::readSettings(const std::string& config_path, const std::string& scrape_uri) {
  if (utils::Error err = exporter::Unpack(config_path, ExporterConfig)) {
    logger::Errorf("Failed to unpack config: %v", err);
    logger::Infof(exporter::kUseDefaultConfig);
  }
  config::ApplyScrapeUriOverride(scrape_uri, ExporterConfig);
}

}  // namespace server
