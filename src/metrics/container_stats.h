// One container's statistics sample: decoding the engine's stats reply and turning it into
// the figures the collector exports.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "metrics/cpu_figure.h"
#include "pkg/utils/result.h"

namespace metrics {

// The longest stats reply read. A stats reply has 1-6 KB, and about 200 bytes more for each
// interface: a container with as many interfaces as are exported still fits.
inline constexpr size_t kMaxStatsReplyBytes = size_t{1} << 20;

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

// What the inspect reply tells of a container.
struct ContainerDetails {
  std::optional<double> StartedAt;  // Unix seconds with the fraction; nothing before a start
  double RestartCount = 0;
  bool OOMKilled = false;
  std::string HealthStatus;        // "healthy", "unhealthy", "starting"; "" without a check
  std::optional<double> CPULimit;  // in CPUs; nothing without a CPU limit
};

// The figures of one container in one pass.
struct ContainerMetrics {
  std::string ID;
  std::string Name;
  std::optional<double> CPUUsage;  // percent of one CPU; none without an earlier sample to compare
  double MemoryUsage = 0;          // percent
  double MemoryBytes = 0;
  double MemoryCache = 0;
  double MemoryLimit = 0;
  std::map<std::string, metrics::NetworkStats> NetworkStats;  // by interface name

  // The figures the groups of the `containers` section add; nothing where the reply has none.
  bool Podman = false;  // the engine is podman, whose throttling figures are always 0
  double CPUSeconds = 0, CPUUserSeconds = 0, CPUSystemSeconds = 0;
  double CPUPeriods = 0, CPUThrottledPeriods = 0, CPUThrottledSeconds = 0;
  double MemoryWorkingSet = 0;
  std::optional<double> MemoryRSS;
  std::optional<double> Pids, PidsLimit;
  std::optional<double> BlkioReadBytes, BlkioWriteBytes;
  // From the list and the inspect reply.
  std::string Image;
  double CreatedSeconds = 0;
  std::vector<std::string> EngineLabels;  // the copied labels' values, in configured order
  std::optional<ContainerDetails> Details;
};

// The counters of a stats reply that the figures are computed from.
struct ThrottlingCounters {
  uint64_t periods = 0, throttled_periods = 0, throttled_time = 0;
};
// A counter a reply may lack altogether, told apart from one that is 0.
struct OptionalCounter {
  uint64_t value = 0;
  bool given = false;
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

  ThrottlingCounters throttling;        // "cpu_stats"/"throttling_data"
  OptionalCounter inactive_file;        // "stats"/"inactive_file" (cgroup v2)
  OptionalCounter total_inactive_file;  // "stats"/"total_inactive_file" (cgroup v1)
  OptionalCounter anon;                 // "stats"/"anon" (cgroup v2)
  OptionalCounter total_rss;            // "stats"/"total_rss" (cgroup v1)
  OptionalCounter pids_current;         // "pids_stats"/"current"
  OptionalCounter pids_limit;           // "pids_stats"/"limit"
  bool blkio_given = false;             // the reply has "blkio_stats"
  uint64_t blkio_read = 0;              // "io_service_bytes_recursive", op Read, summed
  uint64_t blkio_write = 0;             // the same, op Write
};

// Decodes a stats reply body. Counters must be JSON integers from 0 to 2^64-1; absent or null
// members read as 0.
utils::Result<StatsCounters> decodeContainerStats(std::string_view body);

// True when the reply carries no previous sample of its own (podman, one-shot, a first
// sample): its CPU figure needs the container's sample of an earlier pass.
bool lacksPreviousSample(const StatsCounters& counters);

// `counters` with `previous` (this container's sample of an earlier pass) as the previous
// sample, when the reply carries none of its own and `previous` is a usable earlier sample of
// the same run of the container (taken before the current one, its CPU time not above it).
StatsCounters withPreviousSample(StatsCounters counters,
                                 const std::optional<CpuCounters>& previous);

// The figures of one container from its decoded counters; `host` says what the engine's host
// CPU time counts.
ContainerMetrics containerMetricsFrom(const StatsCounters& counters, std::string id,
                                      std::string name, HostCpuTime host = HostCpuTime::kAll);

// Decodes `body`; when it cannot be decoded, logs "Error decoding stats for container ID: …" on
// the plain error log and gives nothing.
std::optional<StatsCounters> decodeContainerStatsOrLog(std::string_view body, std::string_view id);

// Decodes `body` and computes the container's figures; when the body cannot be decoded, logs
// "Error decoding stats for container ID: …" on the plain error log and gives nothing.
std::optional<ContainerMetrics> parseContainerStats(std::string_view body, std::string_view id,
                                                    std::string_view name);

}  // namespace metrics
