// The metrics path of the configuration file, checked before the routes are built.
#pragma once

#include <string>

#include "pkg/utils/result.h"

namespace server {

// Refuses a path that does not begin with "/" or that another route owns ("/", "/healthz",
// "/favicon.ico").
utils::Error CheckMetricsPath(const std::string& path);

}  // namespace server
