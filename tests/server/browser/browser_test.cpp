// The landing page as a real browser renders it: headless Chromium loads the running program's
// "/", and the test reads the page back, checks the icon, collects console errors and keeps a
// screenshot under the build directory.
#include <gtest/gtest.h>
#include <simdjson.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "pkg/utils/escape.h"
#include "server/browser/devtools_pipe.h"
#include "support/http_client.h"
#include "support/process.h"
#include "support/running_program.h"

namespace {

using namespace std::chrono_literals;
using testing_support::Chromium;
using utils::JsonQuote;

// Artifacts kept under the build directory for a look after the run.
const std::string kArtifacts = std::string(BW_BINARY_DIR) + "/tests/server/browser/";
const std::string kScreenshot = kArtifacts + "landing-page.png";
const std::string kBrowserLog = kArtifacts + "chromium.log";

// A string member at `pointer` (JSON pointer) of a reply, or "" when absent.
std::string StringAt(const std::string& json, const char* pointer) {
  // A parse error, a missing member and a value of another type all pass down the chain to the one
  // check at its end.
  simdjson::dom::parser parser;
  std::string_view value;
  if (parser.parse(json).at_pointer(pointer).get_string().get(value) != simdjson::SUCCESS)
    return "";
  // The view points into memory the parser owns, so the text is copied before the parser is
  // destroyed.
  return std::string(value);
}

// The page behind one DevTools session.
class Page {
 public:
  Page(Chromium& browser, std::string session) : browser_(browser), session_(std::move(session)) {}

  // A failed call is recorded as a test failure and gives "", so the test goes on and the caller's
  // own comparison fails too.
  std::string Call(const std::string& method, const std::string& params = "{}") {
    auto reply = browser_.Call(method, params, session_);
    EXPECT_TRUE(reply.ok()) << method << ": " << reply.error().message();
    return reply.ok() ? *reply : "";
  }
  // Evaluates `expression` (awaiting a promise) and returns its value, which must be a string.
  std::string Evaluate(const std::string& expression) {
    std::string reply =
        Call("Runtime.evaluate", "{\"expression\":" + JsonQuote(expression) +
                                     ",\"awaitPromise\":true,\"returnByValue\":true}");
    // A script that throws still gets an ordinary reply, with exceptionDetails inside, so Call
    // alone would not notice it.
    EXPECT_EQ(reply.find("exceptionDetails"), std::string::npos) << reply;
    // The outer result belongs to the reply, the inner one is the evaluated object. A value that
    // is no string comes back as "".
    return StringAt(reply, "/result/result/value");
  }

 private:
  // Held by reference: the browser must outlive the page.
  Chromium& browser_;
  std::string session_;
};

// Picks the first target of type page and returns the id of a new session with it. With flatten
// set, messages for that session travel on the same pipe with a sessionId member beside id and
// method, which is the form Chromium::Call writes.
utils::Result<std::string> AttachToFirstPage(Chromium& browser) {
  auto targets = browser.Call("Target.getTargets");
  if (!targets) return targets.error();
  simdjson::dom::parser parser;
  simdjson::dom::array infos;
  // get() returns an error code, and any code but zero counts as true, so this branch is the
  // failure.
  if (parser.parse(*targets).at_pointer("/result/targetInfos").get_array().get(infos)) {
    return utils::Error("no target list: " + *targets);
  }
  for (simdjson::dom::element info : infos) {
    std::string_view type, id;
    if (info["type"].get_string().get(type) || type != "page") continue;
    if (info["targetId"].get_string().get(id)) continue;
    auto attached =
        browser.Call("Target.attachToTarget",
                     "{\"targetId\":" + JsonQuote(std::string(id)) + ",\"flatten\":true}");
    if (!attached) return attached.error();
    return StringAt(*attached, "/result/sessionId");
  }
  return utils::Error("no page target: " + *targets);
}

// Console errors, uncaught exceptions and error log entries among the events.
std::vector<std::string> ErrorsIn(const std::vector<std::string>& events) {
  std::vector<std::string> errors;
  for (const std::string& event : events) {
    std::string method = StringAt(event, "/method");
    // A failed console.assert is reported with the type assert, not error, so both are counted. An
    // uncaught exception counts whatever it holds.
    bool error =
        (method == "Runtime.consoleAPICalled" && (StringAt(event, "/params/type") == "error" ||
                                                  StringAt(event, "/params/type") == "assert")) ||
        method == "Runtime.exceptionThrown" ||
        (method == "Log.entryAdded" && StringAt(event, "/params/entry/level") == "error");
    if (error) errors.push_back(event);
  }
  return errors;
}

// True when `event` tells that the browser received `url` as an icon.
bool IsIconResponse(const std::string& event, const std::string& url) {
  return StringAt(event, "/method") == "Network.responseReceived" &&
         StringAt(event, "/params/response/url") == url &&
         StringAt(event, "/params/response/mimeType") == "image/x-icon";
}

// Searching backwards from position 0 can match only at the start, so this compares the eight
// signature bytes as a prefix; shorter input gives false.
bool IsPng(const std::string& bytes) { return bytes.rfind("\x89PNG\r\n\x1a\n", 0) == 0; }

TEST(BrowserLandingPage, RendersInHeadlessChromium) {
  std::string program = testing_support::FindChromium();
  if (program.empty()) GTEST_SKIP() << "chromium is not installed (scripts/install-deps --test)";

  testing_support::RunningProgram exporter({.log_level = "info"});
  ASSERT_TRUE(exporter.Serving());
  // Declared before the browser and so destroyed after it: the profile directory outlasts the
  // process that writes to it.
  testing_support::TempDir profile;
  auto launched = Chromium::Launch(program, profile.File("profile"), kBrowserLog);
  ASSERT_TRUE(launched.ok()) << launched.error().message();
  // The first star opens the Result, the second the unique_ptr. Ownership stays with `launched`,
  // which must live as long as `browser` and `page` are used.
  Chromium& browser = **launched;
  auto session = AttachToFirstPage(browser);
  ASSERT_TRUE(session.ok()) << session.error().message() << "\n"
                            << testing_support::ReadFile(kBrowserLog);
  Page page(browser, *session);
  // DevTools sends the events of these domains only once they are enabled. Enabling them after the
  // navigation could lose the load event or the icon's response, and the waits below would time
  // out.
  for (const char* domain : {"Page.enable", "Runtime.enable", "Log.enable", "Network.enable"}) {
    page.Call(domain);
  }
  page.Call("Page.navigate", "{\"url\":" + JsonQuote(exporter.Url("/")) + "}");
  // The page must have loaded before it is read, or the checks could still see about:blank.
  ASSERT_TRUE(browser.WaitForEvent("Page.loadEventFired", std::chrono::steady_clock::now() + 60s));

  EXPECT_EQ(page.Evaluate("document.title"), "brinewatch");
  EXPECT_EQ(page.Evaluate("document.querySelector('h1').textContent"), "brinewatch");
  // Joins the text and target of each link in document order, so a missing, extra or reordered
  // link fails this one comparison.
  EXPECT_EQ(page.Evaluate("[...document.querySelectorAll('a')].map(a => a.textContent + ' -> ' + "
                          "a.getAttribute('href')).join('|')"),
            "Metrics -> /metrics|Health Check -> /healthz");
  EXPECT_EQ(page.Evaluate("document.querySelector('p.version').textContent"), "Version: 1.0.0");
  // The stylesheet took effect: each animated element runs its own animation.
  EXPECT_EQ(page.Evaluate("['body', 'h1', 'ul li', 'a'].map(s => "
                          "getComputedStyle(document.querySelector(s)).animationName).join(' ')"),
            "gradientShift bounce float pulse");
  EXPECT_NE(
      page.Evaluate("getComputedStyle(document.body).backgroundImage").find("linear-gradient"),
      std::string::npos);

  // The icon: the browser asks for it on its own, and it decodes to a 32x32 image.
  const std::string icon_url = exporter.Url("/favicon.ico");
  // The response may have arrived during the calls above; it is then among the kept events, which
  // are searched before anything new is read.
  EXPECT_TRUE(browser.WaitForEvent(
      [&icon_url](const std::string& event) { return IsIconResponse(event, icon_url); },
      std::chrono::steady_clock::now() + 20s));
  // The function returns a promise, which Evaluate waits for. createImageBitmap rejects bytes it
  // cannot decode, so the final 32 32 shows a readable image as well as its size. The values are
  // joined because Evaluate returns strings only.
  EXPECT_EQ(page.Evaluate("(async () => {"
                          "  const link = document.querySelector('link[rel=icon]');"
                          "  const reply = await fetch(link.href);"
                          "  const image = await createImageBitmap(await reply.blob());"
                          "  return [new URL(link.href).pathname, reply.status,"
                          "          reply.headers.get('content-type'), image.width, image.height]"
                          "         .join(' ');"
                          "})()"),
            "/favicon.ico 200 image/x-icon 32 32");

  std::string shot = page.Call("Page.captureScreenshot", "{\"format\":\"png\"}");
  std::string png = testing_support::DecodeBase64(StringAt(shot, "/result/data"));
  EXPECT_TRUE(IsPng(png));
  // Written even when the signature check has failed, since EXPECT_TRUE does not end the test.
  // Binary mode keeps the bytes as they are.
  std::ofstream(kScreenshot, std::ios::binary) << png;
  RecordProperty("screenshot", kScreenshot);

  // Covers the events read up to the last reply, from the first call onwards. errors.front() is
  // evaluated only when the check fails, and then the list has an element.
  std::vector<std::string> errors = ErrorsIn(browser.events());
  EXPECT_TRUE(errors.empty()) << errors.size() << " console errors, first: " << errors.front();
  // The destructor calls Close as well, which then finds no process and returns at once.
  browser.Close();
}

}  // namespace
