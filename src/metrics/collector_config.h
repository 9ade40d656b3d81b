// How the container collector talks to the engine. Every default keeps the behaviour of an
// exporter without the engine section: one stats request after another, 30 seconds per engine
// request, no families of the exporter's own.
#pragma once

#include <cstdint>

#include "pkg/utils/duration.h"

namespace metrics {

struct CollectorConfig {
  int64_t StatsConcurrency = 1;  // "stats_concurrency": stats requests in flight per pass
  utils::Duration RequestTimeout{30 * utils::Duration::kSecond};  // "request_timeout"
  bool SelfMetrics = false;  // "self_metrics": the brinewatch_ families
  friend bool operator==(const CollectorConfig&, const CollectorConfig&) = default;
};

}  // namespace metrics
