/*
 * Checks the two steps that lead from a request to its handler: RequestPath takes the path out of
 * the request target, and Find looks that path up among the registered routes. The handlers only
 * write down their name, so calling the found one shows which route was chosen.
 */
#include "platform/http/router.h"

#include <gtest/gtest.h>

namespace {

// Keeps the pointer but copies the name, so the string behind hit must outlive the router.
http::Handler Named(std::string* hit, std::string name) {
  return [hit, name](const http::Request&, http::Response&) { *hit = name; };
}

TEST(HttpRouter, ExactPathsAndTheCatchAll) {
  std::string hit;
  http::Router router;
  router.Handle("/healthz", Named(&hit, "healthz"));
  router.Handle("/metrics", Named(&hit, "metrics"), http::Dispatch::kWorker);
  // Registered before the icon route on purpose of the check: an exact path wins over the
  // catch-all whatever the order. Near misses such as /healthz/ and /HEALTHZ fall through to it.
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
  // Callers have to test for null before using the route.
  EXPECT_EQ(router.Find("/b"), nullptr);
}

TEST(HttpRouter, RequestPathOfEveryTargetForm) {
  struct Case {
    std::string target, path;
  } cases[] = {
      {"/healthz?x=1&y=/metrics", "/healthz"},
      // Absolute form, which HTTP/1.1 servers must accept: routed by its path.
      {"http://127.0.0.1:9101/metrics", "/metrics"},
      {"http://host/metrics?name[]=x", "/metrics"},
      {"HTTP://Host:80/healthz", "/healthz"},
      {"https://host/favicon.ico", "/favicon.ico"},
      {"http://host", "/"},
      {"http://host?q=/metrics", "/"},
      {"http://user@host:1/a/b", "/a/b"},
      // Not absolute form: left as it is, for the catch-all to answer.
      {"ftp://host/metrics", "ftp://host/metrics"},
      {"http:/metrics", "http:/metrics"},
      {"*", "*"},
  };
  for (const auto& c : cases) {
    http::Request req;
    req.target(c.target);
    EXPECT_EQ(http::RequestPath(req), c.path) << c.target;
  }
}

}  // namespace
