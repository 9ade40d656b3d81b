#include "metrics/engine/proxy.h"

#include <arpa/inet.h>

#include "pkg/utils/ascii.h"
#include "pkg/utils/format.h"
#include "pkg/utils/trim_space.h"

namespace metrics::engine {

namespace {

// The port a proxy URL without one uses, as libcurl and curl have it.
constexpr std::string_view kDefaultProxyPort = "1080";

// The first non-empty value among the spellings of one variable.
std::string FirstSet(const Environment& env, const char* upper, const char* lower) {
  std::string value = env(upper);
  return value.empty() ? env(lower) : value;
}

std::string_view WithoutBrackets(std::string_view host) {
  if (host.starts_with('[') && host.ends_with(']')) host = host.substr(1, host.size() - 2);
  return host;
}

bool IsLoopbackHost(std::string_view host) {
  host = WithoutBrackets(host);
  if (host == "localhost" || host.ends_with(".localhost")) return true;
  std::string text(host);
  in_addr v4{};
  if (inet_pton(AF_INET, text.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  return inet_pton(AF_INET6, text.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
}

// A proxy given without a scheme is an HTTP proxy.
std::string WithProxyScheme(std::string proxy) {
  if (!proxy.empty() && proxy.find("://") == std::string::npos) proxy = "http://" + proxy;
  return proxy;
}

// One NO_PROXY entry reduced to the host or domain it names.
std::string_view NoProxyHost(std::string_view entry) {
  entry = utils::TrimSpace(entry);
  if (entry.starts_with("*.")) entry.remove_prefix(2);
  if (entry.starts_with('.')) entry.remove_prefix(1);
  if (entry.starts_with('[')) return WithoutBrackets(entry.substr(0, entry.find(']') + 1));
  if (entry.find(':') == entry.rfind(':')) entry = entry.substr(0, entry.find(':'));
  return entry;
}

bool NamesHost(std::string_view domain, std::string_view host) {
  if (domain.empty()) return false;
  if (utils::EqualFoldAscii(domain, host)) return true;
  return host.size() > domain.size() && host[host.size() - domain.size() - 1] == '.' &&
         utils::EqualFoldAscii(host.substr(host.size() - domain.size()), domain);
}

}  // namespace

bool NoProxyMatches(std::string_view no_proxy, std::string_view host) {
  host = WithoutBrackets(host);
  while (!no_proxy.empty()) {
    size_t comma = no_proxy.find(',');
    std::string_view entry = no_proxy.substr(0, comma);
    no_proxy = comma == std::string_view::npos ? std::string_view() : no_proxy.substr(comma + 1);
    if (utils::TrimSpace(entry) == "*" || NamesHost(NoProxyHost(entry), host)) return true;
  }
  return false;
}

ProxySettings ProxyFor(const Environment& env, std::string_view scheme, std::string_view host) {
  ProxySettings settings;
  if (IsLoopbackHost(host)) return settings;
  settings.no_proxy = FirstSet(env, "NO_PROXY", "no_proxy");
  if (NoProxyMatches(settings.no_proxy, host)) return settings;
  settings.proxy = WithProxyScheme(scheme == "https" ? FirstSet(env, "HTTPS_PROXY", "https_proxy")
                                                     : FirstSet(env, "HTTP_PROXY", "http_proxy"));
  return settings;
}

utils::Result<ProxyEndpoint> ParseProxyUrl(std::string_view url) {
  size_t separator = url.find("://");
  std::string_view scheme = url.substr(0, separator);
  if (separator == std::string_view::npos || !utils::EqualFoldAscii(scheme, "http")) {
    return utils::Error(utils::Sprintf("proxyconnect: unsupported proxy scheme %q", scheme));
  }
  std::string_view authority = url.substr(separator + 3);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  authority = authority.substr(authority.rfind('@') + 1);
  ProxyEndpoint endpoint;
  size_t close = authority.starts_with('[') ? authority.find(']') : 0;
  size_t colon = authority.find(':', close == std::string_view::npos ? 0 : close);
  endpoint.host = std::string(WithoutBrackets(authority.substr(0, colon)));
  endpoint.port = colon == std::string_view::npos ? std::string(kDefaultProxyPort)
                                                  : std::string(authority.substr(colon + 1));
  if (endpoint.host.empty() || endpoint.port.empty()) {
    return utils::Error(utils::Sprintf("proxyconnect: no proxy host in %q", url));
  }
  return endpoint;
}

}  // namespace metrics::engine
