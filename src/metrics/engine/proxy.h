// Proxy selection for a TCP engine address from HTTP_PROXY, HTTPS_PROXY and NO_PROXY (each
// also in lower case, the upper-case spelling winning).
#pragma once

#include <string>
#include <string_view>

#include "metrics/engine/environment.h"
#include "pkg/utils/result.h"

namespace metrics::engine {

struct ProxySettings {
  std::string proxy;     // the proxy URL, or "" for a direct connection
  std::string no_proxy;  // hosts and domains reached directly, comma-separated
};

// The proxy for requests with URL scheme `scheme` ("http" or "https") to `host` (a name or
// IP address without port). Loopback destinations, and those NO_PROXY names, are reached
// directly.
ProxySettings ProxyFor(const Environment& env, std::string_view scheme, std::string_view host);

// True when `no_proxy` names `host`: "*" names every host, an entry names itself and its
// subdomains (a leading "." or "*." changes nothing), and an entry's ":port" is ignored.
bool NoProxyMatches(std::string_view no_proxy, std::string_view host);

// Where an HTTP proxy listens.
struct ProxyEndpoint {
  std::string host;  // without brackets
  std::string port;
};

// The endpoint of a proxy URL "http://[user@]host[:port][/]" (port 1080 when none is given);
// a proxy of another scheme is refused.
utils::Result<ProxyEndpoint> ParseProxyUrl(std::string_view url);

}  // namespace metrics::engine
