// One container's statistics sample: decoding the engine's stats reply and turning it into
// the figures the collector exports.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pkg/utils/result.h"

namespace metrics {

// The eight counters of one network interface, as doubles.
struct NetworkStats {
  double RxBytes = 0;
  double RxDropped = 0;
  double RxErrors = 0;
  double RxPackets = 0;
  double TxBytes = 0;
  double TxDropped = 0;
  double TxErrors = 0;
  double TxPackets = 0;
  friend bool operator==(const NetworkStats&, const NetworkStats&) = default;
};

// The figures of one container in one pass.
struct ContainerMetrics {
  std::string ID;
  std::string Name;
  double CPUUsage = 0;     // percent
  double MemoryUsage = 0;  // percent
  double MemoryBytes = 0;
  double MemoryCache = 0;
  double MemoryLimit = 0;
  std::map<std::string, metrics::NetworkStats> NetworkStats;  // by interface name
};

// The counters of a stats reply that the figures are computed from.
struct CpuCounters {
  uint64_t total_usage = 0;     // container CPU time
  uint64_t percpu_entries = 0;  // length of "percpu_usage"
  uint64_t system_usage = 0;    // host CPU time
  uint64_t online_cpus = 0;     // "online_cpus"
};
struct InterfaceCounters {
  uint64_t rx_bytes = 0, rx_packets = 0, rx_errors = 0, rx_dropped = 0;
  uint64_t tx_bytes = 0, tx_packets = 0, tx_errors = 0, tx_dropped = 0;
};
struct StatsCounters {
  CpuCounters cpu;     // "cpu_stats": the current sample
  CpuCounters precpu;  // "precpu_stats": the engine's previous sample
  uint64_t memory_usage = 0;
  uint64_t memory_limit = 0;
  uint64_t memory_cache = 0;
  bool memory_cache_given = false;  // "stats" holds "cache" (cgroup v1)
  uint64_t memory_file = 0;         // "stats"/"file": the page cache under cgroup v2
  std::vector<std::pair<std::string, InterfaceCounters>> networks;  // in reply order
};

// Decodes a stats reply body. Counters must be JSON integers from 0 to 2^64-1; absent or null
// members read as 0.
utils::Result<StatsCounters> decodeContainerStats(std::string_view body);

// The CPU count of a sample: the length of "percpu_usage", or "online_cpus" when that list is
// empty (cgroup v2 replies have none).
double cpuCount(const CpuCounters& sample);

// CPU percent from two samples; 0 when either counter did not grow.
double cpuUsagePercent(const CpuCounters& current, const CpuCounters& previous);

// True when the reply carries no previous sample of its own (podman, or a first sample), so
// its CPU figure would be the average since the container started.
bool lacksPreviousSample(const StatsCounters& counters);

// `counters` with `previous` (this container's sample of an earlier pass) as the previous
// sample, when the reply carries none of its own and `previous` is older than the current one.
StatsCounters withPreviousSample(StatsCounters counters,
                                 const std::optional<CpuCounters>& previous);

// The figures of one container from its decoded counters.
ContainerMetrics containerMetricsFrom(const StatsCounters& counters, std::string id,
                                      std::string name);

// Decodes `body`; when it cannot be decoded, logs "Error decoding stats for container ID: …" on
// the plain error log and gives nothing.
std::optional<StatsCounters> decodeContainerStatsOrLog(std::string_view body, std::string_view id);

// Decodes `body` and computes the container's figures; when the body cannot be decoded, logs
// "Error decoding stats for container ID: …" on the plain error log and gives nothing.
std::optional<ContainerMetrics> parseContainerStats(std::string_view body, std::string_view id,
                                                    std::string_view name);

}  // namespace metrics
