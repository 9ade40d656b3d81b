#include "platform/http/router.h"

#include <gtest/gtest.h>

namespace {

http::Handler Named(std::string* hit, std::string name) {
  return [hit, name](const http::Request&, http::Response&) { *hit = name; };
}

TEST(HttpRouter, ExactPathsAndTheCatchAll) {
  std::string hit;
  http::Router router;
  router.Handle("/healthz", Named(&hit, "healthz"));
  router.Handle("/metrics", Named(&hit, "metrics"), http::Dispatch::kWorker);
  router.Handle("/", Named(&hit, "root"));
  router.Handle("/favicon.ico", Named(&hit, "icon"));

  struct Case {
    std::string path, route;
  } cases[] = {
      {"/healthz", "healthz"}, {"/metrics", "metrics"}, {"/favicon.ico", "icon"},
      {"/", "root"},           {"/healthz/", "root"},   {"/metrics/", "root"},
      {"/metrics/x", "root"},  {"/HEALTHZ", "root"},    {"/index.html", "root"},
  };
  for (const auto& c : cases) {
    const http::Route* route = router.Find(c.path);
    ASSERT_NE(route, nullptr) << c.path;
    http::Request req;
    http::Response res;
    route->handler(req, res);
    EXPECT_EQ(hit, c.route) << c.path;
  }
  EXPECT_EQ(router.Find("/metrics")->dispatch, http::Dispatch::kWorker);
}

TEST(HttpRouter, NoCatchAllMeansNoRoute) {
  http::Router router;
  router.Handle("/a", [](const http::Request&, http::Response&) {});
  EXPECT_EQ(router.Find("/b"), nullptr);
}

TEST(HttpRouter, RequestPathIgnoresTheQuery) {
  http::Request req;
  req.target("/healthz?x=1&y=/metrics");
  EXPECT_EQ(http::RequestPath(req), "/healthz");
}

}  // namespace
