// The `engine` section of the configuration file: how the collector talks to the engine, and
// the cap on scrapes running at once.
#pragma once

#include <cstdint>

#include "pkg/utils/duration.h"

namespace exporter {

inline constexpr int64_t kMinStatsConcurrency = 1;
inline constexpr int64_t kMaxStatsConcurrency = 256;

// Every default keeps the behaviour of an exporter without the section: one stats request after
// another, 30 seconds per engine request, no families of the exporter's own, no scrape cap.
struct EngineConfig {
  int64_t StatsConcurrency = 1;  // "stats_concurrency": stats requests in flight per pass
  utils::Duration RequestTimeout{30 * utils::Duration::kSecond};  // "request_timeout"
  bool SelfMetrics = false;          // "self_metrics": the brinewatch_ families
  int64_t MaxConcurrentScrapes = 0;  // "max_concurrent_scrapes": 0 means no cap
  friend bool operator==(const EngineConfig&, const EngineConfig&) = default;
};

}  // namespace exporter
