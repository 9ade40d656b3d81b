#include "server/command_line.h"

#include "pkg/logger/logger.h"
#include "pkg/utils/validate_uri.h"
#include "platform/cli/parser.h"

namespace server {
namespace {

// A scrape URI that fails its check is replaced by the default one.
void CheckScrapeUri(std::string& scrape_uri) {
  if (scrape_uri.empty()) return;
  if (utils::Error err = utils::ValidateURI(scrape_uri)) {
    logger::Warnf("Invalid scrape uri: %s", err);
    logger::Warnf("Use default scrape uri: %s", config::kDefaultScrapeUri);
    scrape_uri = config::kDefaultScrapeUri;
  }
}

}  // namespace

void DeclareOptions(cli::Parser& parser, CommandLine& values) {
  config::DeclareOptions(parser, values.scrape);
  exporter::DeclareOptions(parser, values.config_file);
  DeclareRateLimitOptions(parser, values.rate_limit);
}

CommandLine ParseCommandLine(std::vector<std::string> args) {
  CommandLine values;
  cli::Parser parser;  // declares help and the hidden options
  parser.SetArguments(std::move(args));
  DeclareOptions(parser, values);
  parser.ParseOrExit();
  CheckScrapeUri(values.scrape.scrape_uri);
  if (values.scrape.insecure) {
    logger::Warnf("Insecure mode enabled, this is not recommended for production use.");
  }
  return values;
}

}  // namespace server
