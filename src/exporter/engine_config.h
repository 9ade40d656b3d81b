// The `engine` section of the configuration file: how the collector talks to the engine, and
// the cap on scrapes running at once.
#pragma once

#include <cstdint>

#include "metrics/collector_config.h"

namespace exporter {

inline constexpr int64_t kMinStatsConcurrency = 1;
inline constexpr int64_t kMaxStatsConcurrency = 256;

// The collector's keys, with their defaults, the scrape cap, by default none, and the cap on
// client connections, by default the one the open-file limit gives.
struct EngineConfig : metrics::CollectorConfig {
  int64_t MaxConcurrentScrapes = 0;  // "max_concurrent_scrapes": 0 means no cap
  // "max_connections": client connections open at once; 0 means what the open-file limit leaves
  // after the reserve, up to 16,384
  int64_t MaxConnections = 0;
  friend bool operator==(const EngineConfig&, const EngineConfig&) = default;
};

}  // namespace exporter
