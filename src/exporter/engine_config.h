// The `engine` section of the configuration file: how the collector talks to the engine, and,
// beside it in the same section, the HTTP server's limits.
#pragma once

#include <cstdint>

#include "exporter/server_limits.h"
#include "metrics/collector_config.h"

namespace exporter {

inline constexpr int64_t kMinStatsConcurrency = 1;
inline constexpr int64_t kMaxStatsConcurrency = 256;
inline constexpr int64_t kMinStatsPipeline = 1;
inline constexpr int64_t kMaxStatsPipeline = 64;

// The collector's keys, with their defaults.
struct EngineConfig : metrics::CollectorConfig {
  friend bool operator==(const EngineConfig&, const EngineConfig&) = default;
};

// What the section holds: the collector's keys and the server's limits, each kept apart once
// read.
struct EngineSection : EngineConfig, ServerLimits {
  friend bool operator==(const EngineSection&, const EngineSection&) = default;
};

}  // namespace exporter
