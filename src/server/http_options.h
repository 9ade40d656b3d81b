// The settings of the program's HTTP server beyond the platform defaults.
#pragma once

#include <cstdint>

#include "platform/http/server.h"

namespace server {

// The client time limits and descriptor reserve at their defaults, the cap on scrapes in
// progress (0: none), the cap on client connections (0: from the open-file limit), and the
// server's own reports written to the program's log.
http::Server::Options HttpServerOptions(int64_t max_concurrent_scrapes, int64_t max_connections);

}  // namespace server
