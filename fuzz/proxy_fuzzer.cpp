// Proxy selection: the proxy URL, NO_PROXY matching and the choice between them.
//
// Input: NO_PROXY, a line feed, the destination host, a line feed, the proxy URL (each part
// may be empty; a missing part is empty).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "metrics/engine/proxy.h"
#include "pkg/utils/ascii.h"
#include "pkg/utils/result.h"

namespace {

// The text before the first line feed; `text` keeps what follows it.
std::string_view TakeLine(std::string_view& text) {
  size_t end = text.find('\n');
  std::string_view line = text.substr(0, end);
  text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
  return line;
}

// The entries of a NO_PROXY list in the opposite order.
std::string Reversed(std::string_view no_proxy) {
  std::string reversed;
  for (;;) {
    size_t comma = no_proxy.rfind(',');
    if (comma == std::string_view::npos) return reversed + std::string(no_proxy);
    reversed += std::string(no_proxy.substr(comma + 1)) + ",";
    no_proxy = no_proxy.substr(0, comma);
  }
}

void CheckProxyUrl(std::string_view url) {
  utils::Result<metrics::engine::ProxyEndpoint> endpoint = metrics::engine::ParseProxyUrl(url);
  if (!endpoint) {
    FUZZ_CHECK(endpoint.error().message().starts_with("proxyconnect: "));
    return;
  }
  FUZZ_CHECK(!endpoint->host.empty() && !endpoint->port.empty());
  // Neither part reaches past the authority or keeps the user's part of it.
  FUZZ_CHECK(endpoint->host.find_first_of("/?#@") == std::string::npos);
  FUZZ_CHECK(endpoint->port.find_first_of("/?#@") == std::string::npos);
}

void CheckNoProxy(std::string_view no_proxy, std::string_view host) {
  using metrics::engine::NoProxyMatches;
  const bool direct = NoProxyMatches(no_proxy, host);
  // Names compare without regard to ASCII case, and the order of the entries does not matter.
  FUZZ_CHECK(NoProxyMatches(utils::UpperAscii(no_proxy), host) == direct);
  FUZZ_CHECK(NoProxyMatches(no_proxy, utils::UpperAscii(host)) == direct);
  FUZZ_CHECK(NoProxyMatches(Reversed(no_proxy), host) == direct);
  // Another entry only adds hosts; "*" adds every host.
  FUZZ_CHECK(NoProxyMatches(std::string(no_proxy) + ",other.invalid", host) || !direct);
  FUZZ_CHECK(NoProxyMatches(std::string(no_proxy) + ",*", host));
  // What reaches a domain directly reaches its subdomains directly too.
  if (direct && !host.starts_with('[')) {
    FUZZ_CHECK(NoProxyMatches(no_proxy, "sub." + std::string(host)));
  }
}

void CheckChoice(std::string_view no_proxy, std::string_view host, std::string_view url) {
  const std::string np(no_proxy);
  const std::string proxy(url);
  const metrics::engine::Environment env = [&](const char* name) {
    const std::string_view n(name);
    if (n == "NO_PROXY") return np;
    return n == "HTTP_PROXY" || n == "HTTPS_PROXY" ? proxy : std::string();
  };
  for (std::string_view scheme : {"http", "https"}) {
    metrics::engine::ProxySettings settings = metrics::engine::ProxyFor(env, scheme, host);
    if (settings.proxy.empty()) continue;
    // A proxy is chosen only for a host NO_PROXY leaves to it, and always with a scheme.
    FUZZ_CHECK(!metrics::engine::NoProxyMatches(no_proxy, host));
    FUZZ_CHECK(settings.no_proxy == no_proxy);
    FUZZ_CHECK(settings.proxy.find("://") != std::string::npos);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text = fuzz::AsText(data, size);
  const std::string_view no_proxy = TakeLine(text);
  const std::string_view host = TakeLine(text);
  const std::string_view url = text;
  CheckProxyUrl(url);
  CheckNoProxy(no_proxy, host);
  CheckChoice(no_proxy, host, url);
  return 0;
}
