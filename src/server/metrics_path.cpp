#include "server/metrics_path.h"

#include "pkg/utils/format.h"

namespace server {

utils::Error CheckMetricsPath(const std::string& path) {
  if (path.empty() || path[0] != '/') {
    return utils::Error(utils::Sprintf("invalid metrics path %q: it must begin with \"/\"", path));
  }
  if (path == "/" || path == "/healthz" || path == "/favicon.ico") {
    return utils::Error(
        utils::Sprintf("invalid metrics path %q: the path is taken by another route", path));
  }
  return {};
}

}  // namespace server
