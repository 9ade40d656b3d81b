#include "metrics/engine/address.h"

#include "pkg/utils/format.h"

namespace metrics::engine {

namespace {

utils::Error UnparsableHost(std::string_view value) {
  return utils::Error(utils::Sprintf("unable to parse docker host `%s`", value));
}

// The host and port of a URL's authority part and the path after it; an empty path, or one of
// only "/", gives no base path.
EngineAddress TcpAddressWithBasePath(std::string_view rest) {
  EngineAddress address;
  address.kind = EngineAddress::Kind::kTcp;
  size_t end_of_authority = rest.find_first_of("/?#");
  address.host_port = std::string(rest.substr(0, end_of_authority));
  if (end_of_authority != std::string_view::npos && rest[end_of_authority] == '/') {
    std::string_view path = rest.substr(end_of_authority);
    path = path.substr(0, path.find_first_of("?#"));
    while (path.ends_with('/')) path.remove_suffix(1);
    address.base_path = std::string(path);
  }
  return address;
}

}  // namespace

utils::Result<EngineAddress> ParseEngineAddress(std::string_view value) {
  size_t separator = value.find("://");
  if (separator == std::string_view::npos) return UnparsableHost(value);
  std::string_view scheme = value.substr(0, separator);
  std::string_view rest = value.substr(separator + 3);
  if (scheme == "npipe") return utils::Error("protocol not available");
  if (rest.empty()) return UnparsableHost(value);

  EngineAddress address;
  if (scheme == "unix") {
    if (rest.size() > kMaxUnixSocketPathBytes) {
      return utils::Error(utils::Sprintf("unix socket path %q is too long", rest));
    }
    address.socket_path = std::string(rest);
  } else if (scheme == "tcp") {
    address = TcpAddressWithBasePath(rest);
    if (address.host_port.empty()) return UnparsableHost(value);
  } else {
    address.kind = EngineAddress::Kind::kTcp;
    address.host_port = std::string(rest);
  }
  address.configured = std::string(value);
  return address;
}

}  // namespace metrics::engine
