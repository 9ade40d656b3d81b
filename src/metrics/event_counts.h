// What the engine's events told of one container since the exporter began watching.
#pragma once

#include <iterator>
#include <optional>
#include <string_view>

namespace metrics {

// The health statuses whose changes are counted, in this order.
inline constexpr std::string_view kCountedHealthStatuses[] = {"healthy", "unhealthy"};

struct EventCounts {
  double Starts = 0;
  double Exits = 0;
  std::optional<double> LastExitCode;  // none before the first exit seen
  double OomEvents = 0;
  double HealthChanges[std::size(kCountedHealthStatuses)] = {};
};

}  // namespace metrics
