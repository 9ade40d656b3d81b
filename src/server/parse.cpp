// Placeholder until the command-line parser lands: every option takes its default.
#include "config/options.h"
#include "exporter/options.h"
#include "server/options.h"
#include "server/server.h"

namespace server {

void Server::parse() {
  exporter::CommandLineOptions().config_path = "/etc/tarn-exporter/brinewatch-exporter.yaml";
  CommandLineOptions().rate_limit_interval = utils::Duration{utils::Duration::kSecond};
  CommandLineOptions().rate_limit_size = 100;
}

}  // namespace server
