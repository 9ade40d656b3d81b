/*
 * Checks the landing page at two levels: the HTML built from a configuration, and the replies its
 * handler gives when called directly, without a server. The rendering tests pass a configuration
 * through Render and then look for fragments in the result, mostly with ExpectInOrder, which also
 * fixes their sequence. A golden file pins the default page as a whole, while the smaller tests
 * say which property broke. The last test sends requests to one handler and compares the replies
 * with the page it holds.
 */
#include "server/landing_page.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "support/golden.h"

namespace {

using server::LandingPageConfig;
using server::LandingPageLinks;

// The fields are stylesheet, name, links and version. The empty stylesheet selects the built-in
// one, which the structure test relies on.
LandingPageConfig ExporterConfig(std::string metrics_path = "/metrics") {
  return {"", "brinewatch", {{metrics_path, "Metrics"}, {"/healthz", "Health Check"}}, "1.0.0"};
}

// On failure this records the error and returns an empty string, so the fragment searches that
// follow fail too instead of dereferencing an error.
std::string Render(const LandingPageConfig& config) {
  auto page = server::NewLandingPage(config);
  EXPECT_TRUE(page.ok()) << page.error().message();
  return page.ok() ? page->page() : std::string();
}

// Checks that each piece occurs in `page` after the one before it.
void ExpectInOrder(std::string_view page, const std::vector<std::string>& pieces) {
  // Each search starts where the previous match ended, so matches cannot overlap and a piece
  // listed twice must occur twice.
  size_t from = 0;
  for (const std::string& piece : pieces) {
    size_t at = page.find(piece, from);
    // Fatal, because `at` is used to move on. It leaves only this helper, which must return void
    // for that; the calling test continues.
    ASSERT_NE(at, std::string_view::npos) << "missing, or out of order: " << piece << "\nin:\n"
                                          << page;
    from = at + piece.size();
  }
}

TEST(LandingPage, HasTheDocumentStructureInOrder) {
  std::string page = Render(ExporterConfig());
  // With position 0 as the limit, rfind can match only at the very start, which makes this a
  // prefix test.
  EXPECT_EQ(page.rfind("<!DOCTYPE html>", 0), 0u) << "document type first";
  ExpectInOrder(page,
                {
                    "<!DOCTYPE html>",
                    "<html>",
                    "<head>",
                    R"(<meta charset="UTF-8">)",
                    R"(<meta name="viewport" content="width=device-width, initial-scale=1.0">)",
                    R"(<link rel="icon" type="image/x-icon" href="/favicon.ico">)",
                    "<title>brinewatch</title>",
                    "<style>",
                    server::DefaultLandingPageCSS(),
                    "</style>",
                    "</head>",
                    "<body>",
                    "<h1>brinewatch</h1>",
                    "<ul>",
                    R"(<li><a href="/metrics">Metrics</a></li>)",
                    R"(<li><a href="/healthz">Health Check</a></li>)",
                    "</ul>",
                    R"(<p class="version">Version: 1.0.0</p>)",
                    "</body>",
                    "</html>",
                });
}

// The whole page as the exporter serves it by default.
TEST(LandingPage, DefaultPageGolden) {
  EXPECT_TRUE(testing_support::MatchesGolden("server/landing-page.html", Render(ExporterConfig())));
}

TEST(LandingPage, InsertsValuesExactlyAsGiven) {
  struct Case {
    const char* name;
    LandingPageConfig config;
    std::vector<std::string> expected;
  };
  // The placeholder case guards against values being expanded again: if {{Name}} were filled in
  // first and {{Version}} in a later pass over the result, the title {{Version}} would turn into
  // {{Name}}. The stylesheet case also fixes the line break before the inserted text and the break
  // and four spaces after it.
  const Case cases[] = {
      {"another metrics path, not escaped",
       ExporterConfig("/probe?a=1&b=\"2\""),
       {R"(<a href="/probe?a=1&b="2"">Metrics</a>)"}},
      {"markup in the name reaches title and heading",
       {"", "<b>bw</b> & co", {}, "2"},
       {"<title><b>bw</b> & co</title>", "<h1><b>bw</b> & co</h1>"}},
      {"placeholders inside values stay literal",
       {"", "{{Version}}", {{"{{Address}}", "{{Text}}"}}, "{{Name}}"},
       {"<title>{{Version}}</title>", R"(<a href="{{Address}}">{{Text}}</a>)",
        "Version: {{Name}}</p>"}},
      {"own stylesheet replaces the built-in one",
       {"body { color: \"red\"; }", "x", {}, "1"},
       {"<style>\nbody { color: \"red\"; }\n    </style>"}},
      {"links in the given order",
       {"", "x", {{"/c", "C"}, {"/a", "A"}, {"/b", "B"}}, "1"},
       {R"(href="/c">C<)", R"(href="/a">A<)", R"(href="/b">B<)"}},
      {"empty values", {"", "", {}, ""}, {"<title></title>", "<h1></h1>", "Version: </p>"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A missing piece ends only this case, and the trace names it; the remaining cases still run.
    ExpectInOrder(Render(c.config), c.expected);
  }
}

TEST(LandingPage, OwnStylesheetLeavesTheBuiltInOneOut) {
  std::string page = Render({"p { }", "x", {}, "1"});
  // This name stands for the whole built-in stylesheet. The test of that stylesheet requires it to
  // be present, so its absence here cannot come from a mere renaming.
  EXPECT_EQ(page.find("gradientShift"), std::string::npos);
}

TEST(LandingPage, NoLinksGiveAnEmptyList) {
  std::string page = Render({"", "x", {}, "1"});
  EXPECT_EQ(page.find("<li>"), std::string::npos);
  // The list element itself must stay even when it has no items.
  ExpectInOrder(page, {"<ul>", "</ul>"});
}

TEST(LandingPage, BuiltInStylesheetCarriesTheLook) {
  const std::string& css = server::DefaultLandingPageCSS();
  for (const char* piece : {
           "linear-gradient(45deg",
           "#6e7dff",
           "#00b5e2",
           "min-height: 100vh",
           "animation: gradientShift 8s ease-in-out infinite alternate",
           "@keyframes gradientShift",
           "animation: bounce 3s ease-in-out infinite",
           "@keyframes bounce",
           "animation: float 5s ease-in-out infinite alternate",
           "@keyframes float",
           "animation: pulse 3s ease-in-out infinite",
           "@keyframes pulse",
           "backdrop-filter: blur(10px)",
           "@media (max-width: 768px)",
           "p.version",
       }) {
    // Pieces are looked up independently, so the rules may be reordered in the stylesheet, but a
    // change of spacing or value inside a piece fails.
    EXPECT_NE(css.find(piece), std::string::npos) << piece;
  }
}

TEST(LandingPage, ServesThePageOnlyAtTheRootForAnyMethod) {
  auto handler = server::NewLandingPage(ExporterConfig());
  // Fatal, since the handler is dereferenced for every case below.
  ASSERT_TRUE(handler.ok());
  namespace bh = boost::beast::http;
  struct Case {
    bh::verb method;
    const char* target;
    unsigned status;
  };
  // A query does not count as part of the path, so /?q=1 still gets the page, whereas // is a
  // different path and gets the 404.
  const Case cases[] = {
      {bh::verb::get, "/", 200},           {bh::verb::post, "/", 200},
      {bh::verb::delete_, "/", 200},       {bh::verb::get, "/?q=1", 200},
      {bh::verb::get, "/index.html", 404}, {bh::verb::get, "/healthz/", 404},
      {bh::verb::post, "//", 404},         {bh::verb::get, "/metrics/", 404},
  };
  for (const Case& c : cases) {
    http::Request request(c.method, c.target, 11);
    http::Response response;
    // The same handler answers all the cases in turn, each with a fresh response, so a 404 must
    // not affect a later reply or the other way round.
    handler->ServeHTTP(response, request);
    SCOPED_TRACE(c.target);
    EXPECT_EQ(response.message.result_int(), c.status);
    if (c.status == 200) {
      EXPECT_EQ(response.message[bh::field::content_type], "text/html; charset=UTF-8");
      EXPECT_EQ(response.message.body(), handler->page());
    } else {
      // The handler writes the 404 itself, as no router stands in front of it here.
      EXPECT_EQ(response.message[bh::field::content_type], "text/plain; charset=utf-8");
      EXPECT_EQ(response.message["X-Content-Type-Options"], "nosniff");
      EXPECT_EQ(response.message.body(), "404 page not found\n");
    }
  }
}

}  // namespace
