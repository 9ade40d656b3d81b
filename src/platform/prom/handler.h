#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/prom/registry.h"

namespace prom {

// The whole answer of the exposition handler for one scrape.
struct Reply {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;  // Content-Type, Content-Encoding...
  std::string body;
};

// Gathers `registry` and renders the exposition negotiated from the request's Accept and
// Accept-Encoding headers (empty when absent). Blocking: run it off the I/O threads.
Reply ServeMetrics(const Registry& registry, std::string_view accept,
                   std::string_view accept_encoding);

}  // namespace prom
