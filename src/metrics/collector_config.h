// How the container collector talks to the engine. Every default keeps the behaviour of an
// exporter without the engine section: one stats request after another, 30 seconds per engine
// request, no families of the exporter's own, both samples of a stats answer from the engine.
#pragma once

#include <cstdint>

#include "pkg/utils/duration.h"

namespace metrics {

// Whether stats requests ask for Docker's one-shot answer: one sample, at once, where the
// ordinary answer waits for a second sample about a second after the first.
enum class OneShotStats {
  kOff,   // false: never
  kOn,    // true: always (an engine that does not know it sends both samples anyway)
  kAuto,  // auto: when the engine is Docker and speaks API 1.41 or later
};

struct CollectorConfig {
  int64_t StatsConcurrency = 1;  // "stats_concurrency": stats requests in flight per pass
  utils::Duration RequestTimeout{30 * utils::Duration::kSecond};  // "request_timeout"
  bool SelfMetrics = false;                   // "self_metrics": the brinewatch_ families
  OneShotStats OneShot = OneShotStats::kOff;  // "one_shot"
  bool CoalesceScrapes = false;  // "coalesce_scrapes": a scrape joins the pass running already
  friend bool operator==(const CollectorConfig&, const CollectorConfig&) = default;
};

}  // namespace metrics
