// The page, the icon and the 404 reply as a client sees them through route set-up.
#include <gtest/gtest.h>

#include <string>

#include "server/favicon.h"
#include "server/landing/in_process_exporter.h"
#include "server/landing_page.h"
#include "support/http_client.h"

namespace {

using testing_support::Fetch;
using testing_support::HttpCall;
using testing_support::HttpReply;

// GoogleTest builds a new fixture for each test, so each one gets its own server and port, and the
// exporter's destructor stops the server afterwards.
class LandingHttp : public ::testing::Test {
 protected:
  // Start returns an error that tests false on success. A fatal failure here makes GoogleTest skip
  // the test body, so no call is made to a server that is not up.
  void SetUp() override { ASSERT_FALSE(exporter_.Start()); }

  HttpReply Call(const std::string& method, const std::string& target) {
    // The port is known only after Start has waited for the socket to be bound, so it is read at
    // each call.
    auto reply = Fetch(exporter_.port(), HttpCall{.method = method, .target = target});
    EXPECT_TRUE(reply.ok()) << method << " " << target << ": " << reply.error().message();
    // A failed request is recorded above and yields a default reply, so the caller's checks can go
    // on without dereferencing an error.
    return reply.ok() ? *reply : HttpReply{};
  }

  // A metrics path other than the default, with a character that HTML would escape.
  testing_support::InProcessExporter exporter_{"/probe&stats"};
};

TEST_F(LandingHttp, RootServesThePageForEveryMethod) {
  // Built apart from the running server; equal bodies show that route set-up passes on the
  // configured metrics path, the link order, the name and the version.
  auto expected = server::NewLandingPage(
      {"", "brinewatch", {{"/probe&stats", "Metrics"}, {"/healthz", "Health Check"}}, "1.0.0"});
  ASSERT_TRUE(expected.ok());
  for (const char* method : {"GET", "POST", "PUT", "DELETE", "PATCH", "OPTIONS"}) {
    HttpReply reply = Call(method, "/");
    SCOPED_TRACE(method);
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.Header("content-type"), "text/html; charset=UTF-8");
    EXPECT_EQ(reply.body, expected->page());
  }
  // The ampersand must appear as it is, not as &amp;.
  EXPECT_NE(expected->page().find(R"(<a href="/probe&stats">Metrics</a>)"), std::string::npos);
  EXPECT_NE(expected->page().find(R"(<a href="/healthz">Health Check</a>)"), std::string::npos);
}

TEST_F(LandingHttp, HeadGetsTheHeadersWithoutTheBody) {
  HttpReply reply = Call("HEAD", "/");
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.Header("content-type"), "text/html; charset=UTF-8");
  EXPECT_EQ(reply.body, "");
}

TEST_F(LandingHttp, EveryOtherPathGetsThePlainTextNotFound) {
  // /metrics is here because the fixture moved the metrics path, so the default one must not be
  // routed. The others differ from a real route by a trailing slash, an extra segment or letter
  // case.
  for (const char* target : {"/index.html", "/healthz/", "/probe&stats/", "/probe&stats/x",
                             "/favicon.ico/", "/metrics", "/a/b/c", "/HEALTHZ"}) {
    for (const char* method : {"GET", "POST"}) {
      HttpReply reply = Call(method, target);
      SCOPED_TRACE(std::string(method) + " " + target);
      EXPECT_EQ(reply.status, 404);
      EXPECT_EQ(reply.Header("content-type"), "text/plain; charset=utf-8");
      EXPECT_EQ(reply.Header("x-content-type-options"), "nosniff");
      EXPECT_EQ(reply.body, "404 page not found\n");
    }
  }
}

TEST_F(LandingHttp, IconIsServedWholeForEveryMethod) {
  for (const char* method : {"GET", "POST", "DELETE"}) {
    HttpReply reply = Call(method, "/favicon.ico");
    SCOPED_TRACE(method);
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.Header("content-type"), "image/x-icon");
    // The length header must state the full icon size, and the body check below then covers the
    // bytes themselves.
    EXPECT_EQ(reply.Header("content-length"), "4286");
    EXPECT_EQ(reply.body, server::FaviconIco());
  }
}

TEST_F(LandingHttp, NeighbouringRoutesKeepTheirOwnAnswers) {
  // Both paths lie below the root, so a page handler that took them over would show up here.
  EXPECT_EQ(Call("GET", "/healthz").Header("content-type"), "application/json");
  EXPECT_EQ(Call("GET", "/probe&stats").status, 200);
}

}  // namespace
