// The HTTP server's limits: per process, whatever engines the collector reads. Their keys sit in
// the `engine` section, where they were first released.
#pragma once

#include <cstdint>
#include <string_view>

namespace exporter {

struct ServerLimits {
  int64_t MaxConcurrentScrapes = 0;  // "max_concurrent_scrapes": 0 means no cap
  // "max_connections": client connections open at once; 0 means what the open-file limit leaves
  // after the reserve, up to 16,384
  int64_t MaxConnections = 0;
  // "max_held_reply_bytes": bytes of scrape replies held for clients at once; 0 means a
  // sixteenth of the memory the process may use, from 32 MiB to 256 MiB
  int64_t MaxHeldReplyBytes = 0;
  friend bool operator==(const ServerLimits&, const ServerLimits&) = default;
};

// The keys of the engine section that fill ServerLimits: an entry of the engines list may not
// give them. A new limit's key goes here too.
inline constexpr std::string_view kServerLimitKeys[] = {"max_concurrent_scrapes", "max_connections",
                                                        "max_held_reply_bytes"};

}  // namespace exporter
