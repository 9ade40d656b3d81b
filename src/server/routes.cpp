// The four routes of the HTTP server.
#include "pkg/logger/logger.h"
#include "server/favicon.h"
#include "server/landing_page.h"
#include "server/server.h"

namespace server {

utils::Result<http::Router> Server::buildRoutes() {
  http::Router router;
  router.Handle("/healthz", [this](const http::Request& req, http::Response& res) {
    healthzHandler(res, req);
  });
  router.Handle(
      CommonConfig.MetricsPath,
      [this](const http::Request& req, http::Response& res) { ServeHTTP(res, req); },
      http::Dispatch::kWorker);
  // The page is rendered here once and served from memory.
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
  return router;
}

}  // namespace server
