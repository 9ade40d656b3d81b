#include "config/override.h"
#include "exporter/unpack.h"
#include "pkg/logger/logger.h"
#include "server/server.h"

namespace server {

void Server::readSettings() {
  if (utils::Error err = exporter::Unpack(ExporterConfig)) {
    logger::Errorf("Failed to unpack config: %v", err);
    logger::Infof(exporter::kUseDefaultConfig);
  }
  config::ApplyScrapeUriOverride(ExporterConfig);
}

}  // namespace server
