#include "exporter/registry.h"
#include "pkg/logger/logger.h"
#include "server/server.h"

namespace server {

namespace {

// Paths that the other routes own, which the metrics route may not take.
utils::Error CheckMetricsPath(const std::string& path) {
  if (path.empty() || path[0] != '/') {
    return utils::Error(utils::Sprintf("invalid metrics path %q: it must begin with \"/\"", path));
  }
  if (path == "/" || path == "/healthz" || path == "/favicon.ico") {
    return utils::Error(utils::Sprintf("invalid metrics path %q: the path is taken by another route", path));
  }
  return {};
}

}  // namespace

utils::Error Server::setupHttpServer() {
  exporter::RegisterPrometheus(*promReg);
  if (utils::Error err = CheckMetricsPath(CommonConfig.MetricsPath)) return err;
  http::Router router;
  router.Handle("/healthz", [this](const http::Request& req, http::Response& res) { healthzHandler(res, req); });
  router.Handle(
      CommonConfig.MetricsPath, [this](const http::Request& req, http::Response& res) { ServeHTTP(res, req); },
      http::Dispatch::kWorker);

  // rate limit: placeholder until the limiter lands.

  std::string address = utils::Sprintf("%s:%d", CommonConfig.Address, CommonConfig.Port);
  logger::WriteStdout(utils::Sprintf("Listening and serving %s on [%s://%s]\n", Name, "http", address));

  // landing page and icon: placeholder until the page lands.
  router.Handle("/", [](const http::Request&, http::Response& res) { http::PlainError(res, 404, "404 page not found"); });

  server = std::make_unique<http::Server>(address, std::move(router));
  logger::Infof("Server is running on %s", address);
  return {};
}

}  // namespace server
