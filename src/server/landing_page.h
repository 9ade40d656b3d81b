// The landing page on "/": the exporter's name, links to its endpoints and its version. Rendered
// once at set-up and served from memory.
#pragma once

#include <string>
#include <vector>

#include "pkg/utils/result.h"
#include "platform/http/message.h"

namespace server {

// One link on the landing page.
struct LandingPageLinks {
  std::string Address;  // the link target, inserted as it is
  std::string Text;     // the link label
};

// The values put into the landing page. Nothing is escaped: values reach the page unchanged.
struct LandingPageConfig {
  std::string CSS;  // the stylesheet; empty selects the built-in one
  std::string Name;
  std::vector<LandingPageLinks> Links;  // in display order
  std::string Version;
};

class LandingPageHandler {
 public:
  explicit LandingPageHandler(std::string page) : landingPage(std::move(page)) {}

  // Answers exactly "/" with the page, any method; every other path gets the 404 reply.
  void ServeHTTP(http::Response& response, const http::Request& request) const;

  const std::string& page() const { return landingPage; }

 private:
  std::string landingPage;  // read-only after construction, shared by all request threads
};

// Renders the page from `config`.
utils::Result<LandingPageHandler> NewLandingPage(const LandingPageConfig& config);

// The built-in stylesheet.
const std::string& DefaultLandingPageCSS();

}  // namespace server
