// The engine's stats reply: decoding and the figures computed from it.
#include <cstddef>
#include <cstdint>

#include "fuzz_check.h"
#include "metrics/container_stats.h"
#include "pkg/utils/utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  utils::Result<metrics::ContainerCounters> counters =
      metrics::DecodeContainerStats(fuzz::AsText(data, size));
  if (!counters) {
    FUZZ_CHECK(!counters.error().message().empty());
    return 0;
  }
  metrics::ContainerMetrics figures = metrics::ContainerMetricsFrom(*counters, "id", "name");
  // Interface names become label values, which must be valid UTF-8.
  for (const auto& [name, ignored] : counters->networks) FUZZ_CHECK(utils::IsValidUtf8(name));
  FUZZ_CHECK(figures.NetworkStats.size() <= counters->networks.size());
  FUZZ_CHECK(!figures.CPUUsage || *figures.CPUUsage >= 0);
  return 0;
}
