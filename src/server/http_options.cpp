#include "server/http_options.h"

#include <algorithm>
#include <climits>

#include "pkg/logger/logger.h"

namespace server {

namespace {

void ReportToLog(http::Server::Severity severity, const std::string& line) {
  if (severity == http::Server::Severity::kError) {
    logger::Errorf("%s", line);
  } else {
    logger::Warnf("%s", line);
  }
}

}  // namespace

http::Server::Options HttpServerOptions(const exporter::ServerLimits& limits,
                                        size_t kept_descriptors) {
  http::Server::Options options;
  options.descriptor_reserve = static_cast<int>(
      std::min<size_t>(static_cast<size_t>(http::kDescriptorReserve) + kept_descriptors, INT_MAX));
  options.max_workers =
      static_cast<int>(std::clamp<int64_t>(limits.MaxConcurrentScrapes, 0, INT_MAX));
  options.max_connections = static_cast<size_t>(std::max<int64_t>(limits.MaxConnections, 0));
  options.reply_budget = static_cast<size_t>(std::max<int64_t>(limits.MaxHeldReplyBytes, 0));
  options.report = ReportToLog;
  return options;
}

}  // namespace server
