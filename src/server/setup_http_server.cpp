// The route set-up step: the metrics path, the rate-limit step, the routes and the HTTP server.
#include "metrics/cgroup_source.h"
#include "pkg/logger/logger.h"
#include "server/http_options.h"
#include "server/metrics_path.h"
#include "server/ratelimit.h"
#include "server/server.h"

namespace server {

// The counter files the cgroup sources of the configured engines may keep open: the server
// leaves them out of the connections it takes, so that the health check still gets in at the
// connection budget.
size_t Server::keptDescriptors() const {
  bool cgroup = EngineSettings.StatsSource != metrics::StatsSourceMode::kApi;
  for (const exporter::EngineEntry& entry : Engines) {
    cgroup = cgroup || entry.Settings.StatsSource != metrics::StatsSourceMode::kApi;
  }
  return cgroup ? metrics::CgroupKeptDescriptors() : 0;
}

utils::Error Server::setupHttpServer(const RateLimitOptions& rate_limit) {
  if (utils::Error err = CheckMetricsPath(CommonConfig.MetricsPath)) return err;
  // A limiter that cannot be made is logged and leaves the metrics route unlimited.
  if (rate_limit.use_ratelimit) Use({NewRatelimitStep(rate_limit)});
  const std::string address = utils::Sprintf("%s:%d", CommonConfig.Address, CommonConfig.Port);
  logger::WriteStdout(
      utils::Sprintf("Listening and serving %s on [%s://%s]\n", Name, "http", address));
  utils::Result<http::Router> routes = buildRoutes();
  if (!routes) return routes.error();
  server = std::make_unique<http::Server>(address, std::move(*routes),
                                          HttpServerOptions(Limits, keptDescriptors()));
  logger::Infof("Server is running on %s", address);
  return {};
}

}  // namespace server
