#include "config/options.h"
#include "pkg/logger/logger.h"
#include "pkg/utils/validate_uri.h"
#include "platform/cli/parser.h"
#include "server/server.h"

namespace server {
namespace {

// A scrape URI that fails its check is replaced by the default one.
void checkScrapeUri(std::string& scrape_uri) {
  if (scrape_uri.empty()) return;
  if (utils::Error err = utils::ValidateURI(scrape_uri)) {
    logger::Warnf("Invalid scrape uri: %s", err);
    logger::Warnf("Use default scrape uri: %s", config::kDefaultScrapeUri);
    scrape_uri = config::kDefaultScrapeUri;
  }
}

}  // namespace

// Reads the command line; a help request, a hidden option or an error ends the process here.
void Server::parse() {
  cli::CommandLine().ParseOrExit();
  config::Options& options = config::CommandLineOptions();
  checkScrapeUri(options.scrape_uri);
  if (options.insecure) {
    logger::Warnf("Insecure mode enabled, this is not recommended for production use.");
  }
}

}  // namespace server
