// The settings of the program's HTTP server beyond the platform defaults.
#pragma once

#include <cstdint>

#include "exporter/server_limits.h"
#include "platform/http/server.h"

namespace server {

// The client time limits and descriptor reserve at their defaults, the configured limits (the
// cap on scrapes in progress, 0: none; the cap on client connections, 0: from the open-file
// limit; the budget of replies held for clients, 0: from memory), and the server's own
// reports written to the program's log.
http::Server::Options HttpServerOptions(const exporter::ServerLimits& limits);

}  // namespace server
