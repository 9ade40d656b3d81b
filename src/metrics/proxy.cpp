#include "metrics/proxy.h"

#include <arpa/inet.h>

namespace metrics {

namespace {

// The first non-empty value among the spellings of one variable.
std::string FirstSet(const Environment& env, const char* upper, const char* lower) {
  std::string value = env(upper);
  return value.empty() ? env(lower) : value;
}

bool IsLoopbackHost(std::string_view host) {
  if (host.starts_with('[') && host.ends_with(']')) host = host.substr(1, host.size() - 2);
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

}  // namespace

ProxySettings ProxyFor(const Environment& env, std::string_view scheme, std::string_view host) {
  ProxySettings settings;
  if (IsLoopbackHost(host)) return settings;
  settings.proxy = WithProxyScheme(scheme == "https" ? FirstSet(env, "HTTPS_PROXY", "https_proxy")
                                                     : FirstSet(env, "HTTP_PROXY", "http_proxy"));
  settings.no_proxy = FirstSet(env, "NO_PROXY", "no_proxy");
  return settings;
}

}  // namespace metrics
