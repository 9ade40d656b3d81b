#include "pkg/logger/logger.h"
#include "server/favicon.h"
#include "server/http_options.h"
#include "server/landing_page.h"
#include "server/options.h"
#include "server/ratelimit.h"
#include "server/server.h"

namespace server {

namespace {

// Paths that the other routes own, which the metrics route may not take.
utils::Error CheckMetricsPath(const std::string& path) {
  if (path.empty() || path[0] != '/') {
    return utils::Error(utils::Sprintf("invalid metrics path %q: it must begin with \"/\"", path));
  }
  if (path == "/" || path == "/healthz" || path == "/favicon.ico") {
    return utils::Error(
        utils::Sprintf("invalid metrics path %q: the path is taken by another route", path));
  }
  return {};
}

}  // namespace

utils::Error Server::setupHttpServer() {
  if (utils::Error err = CheckMetricsPath(CommonConfig.MetricsPath)) return err;
  http::Router router;
  router.Handle("/healthz", [this](const http::Request& req, http::Response& res) {
    healthzHandler(res, req);
  });
  router.Handle(
      CommonConfig.MetricsPath,
      [this](const http::Request& req, http::Response& res) { ServeHTTP(res, req); },
      http::Dispatch::kWorker);

  // rate limit: a limiter that cannot be made is logged and leaves the metrics route unlimited.
  if (CommandLineOptions().use_ratelimit) Use({NewRatelimitStep(CommandLineOptions())});

  std::string address = utils::Sprintf("%s:%d", CommonConfig.Address, CommonConfig.Port);
  logger::WriteStdout(
      utils::Sprintf("Listening and serving %s on [%s://%s]\n", Name, "http", address));

  // landing page and icon: the page is rendered here once and served from memory.
  auto landing = NewLandingPage(
      {.CSS = "",
       .Name = Name,
       .Links = {{CommonConfig.MetricsPath, "Metrics"}, {"/healthz", "Health Check"}},
       .Version = Version});
  if (!landing) {
    logger::Errorf("Failed to create landing page: %v", landing.error());
    return landing.error();
  }
  router.Handle("/", [page = std::move(*landing)](const http::Request& req, http::Response& res) {
    page.ServeHTTP(res, req);
  });
  router.Handle("/favicon.ico",
                [icon = favicon{FaviconIco()}](const http::Request& req, http::Response& res) {
                  icon.ServeHTTP(res, req);
                });

  server = std::make_unique<http::Server>(address, std::move(router),
                                          HttpServerOptions(EngineSettings.MaxConcurrentScrapes));
  logger::Infof("Server is running on %s", address);
  return {};
}

}  // namespace server
