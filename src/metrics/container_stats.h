// One container's statistics sample from the engine: decoding its stats reply into the
// container's counters.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "metrics/container_counters.h"
#include "metrics/container_figures.h"
#include "pkg/utils/result.h"

namespace metrics {

// The longest stats reply read. A stats reply has 1-6 KB, and about 200 bytes more for each
// interface: a container with as many interfaces as are exported still fits.
inline constexpr size_t kMaxStatsReplyBytes = size_t{1} << 20;

// Decodes a stats reply body. Counters must be JSON integers from 0 to 2^64-1; absent or null
// members read as 0.
utils::Result<ContainerCounters> DecodeContainerStats(std::string_view body);

// True when the reply is Docker's answer for a container that is not running (one that is
// restarting is listed with the running ones): Go's zero "read" time and no counters at all. Its
// zeros are no sample: served, they would read as a memory limit of 0, a memory percent of NaN
// and a CPU time counter reset to 0.
bool IsEmptyStatsReply(const ContainerCounters& counters);

// What a source says of an empty stats reply, after "Error getting stats for container ID: ".
inline constexpr char kEmptyStatsReply[] =
    "empty stats reply (no read time, no counters): the container is not running";

// Decodes `body`; when it cannot be decoded, logs "Error decoding stats for container ID: …" on
// the plain error log and gives nothing.
std::optional<ContainerCounters> DecodeContainerStatsOrLog(std::string_view body,
                                                           std::string_view id);

// Decodes `body` and computes the container's figures; when the body cannot be decoded, logs
// "Error decoding stats for container ID: …" on the plain error log and gives nothing.
std::optional<ContainerMetrics> parseContainerStats(std::string_view body, std::string_view id,
                                                    std::string_view name);

}  // namespace metrics
