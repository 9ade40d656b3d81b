// Proxy selection for a TCP engine address from HTTP_PROXY, HTTPS_PROXY and NO_PROXY (each
// also in lower case, the upper-case spelling winning).
#pragma once

#include <string>
#include <string_view>

#include "metrics/environment.h"

namespace metrics {

struct ProxySettings {
  std::string proxy;     // the proxy URL, or "" for a direct connection
  std::string no_proxy;  // hosts and domains reached directly, comma-separated
};

// The proxy for requests with URL scheme `scheme` ("http" or "https") to `host` (a name or
// IP address without port). Loopback destinations are always reached directly.
ProxySettings ProxyFor(const Environment& env, std::string_view scheme, std::string_view host);

}  // namespace metrics
