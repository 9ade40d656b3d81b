// The settings of the program's HTTP server beyond the platform defaults.
#pragma once

#include <cstddef>
#include <cstdint>

#include "exporter/server_limits.h"
#include "platform/http/server.h"

namespace server {

// The client time limits at their defaults, the configured limits (the cap on scrapes in
// progress, 0: none; the cap on client connections, 0: from the open-file limit; the budget of
// replies held for clients, 0: from memory), the descriptor reserve with `kept_descriptors`
// more that the collector may keep open (its cgroup sources' counter files), and the server's
// own reports written to the program's log.
http::Server::Options HttpServerOptions(const exporter::ServerLimits& limits,
                                        size_t kept_descriptors = 0);

}  // namespace server
