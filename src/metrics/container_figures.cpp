#include "metrics/container_figures.h"

namespace metrics {

namespace {

double ToDouble(uint64_t counter) { return static_cast<double>(counter); }

NetworkStats NetworkStatsFrom(const InterfaceCounters& c) {
  return NetworkStats{ToDouble(c.rx_bytes),   ToDouble(c.rx_dropped), ToDouble(c.rx_errors),
                      ToDouble(c.rx_packets), ToDouble(c.tx_bytes),   ToDouble(c.tx_dropped),
                      ToDouble(c.tx_errors),  ToDouble(c.tx_packets)};
}

constexpr double kNanosecondsPerSecond = 1e9;

double Seconds(uint64_t nanoseconds) { return ToDouble(nanoseconds) / kNanosecondsPerSecond; }

std::optional<double> Given(const OptionalCounter& counter) {
  if (!counter.given) return std::nullopt;
  return ToDouble(counter.value);
}

// What `docker stats` shows as the container's memory: the usage less the inactive page cache
// the kernel can reclaim at once (counted as "total_inactive_file" under cgroup v1), never below
// 0.
double WorkingSet(const ContainerCounters& counters) {
  uint64_t inactive = counters.total_inactive_file.given ? counters.total_inactive_file.value
                                                         : counters.inactive_file.value;
  return inactive < counters.memory_usage ? ToDouble(counters.memory_usage - inactive) : 0;
}

// The limit of processes, or nothing when the engine reports none: no member, 0, or the
// largest value, which cgroups write for "max".
std::optional<double> PidsLimit(const OptionalCounter& limit) {
  constexpr uint64_t kNoLimitFrom = uint64_t{1} << 63;
  if (!limit.given || limit.value == 0 || limit.value >= kNoLimitFrom) return std::nullopt;
  return ToDouble(limit.value);
}

constexpr double kMicrosecondsPerSecond = 1e6;

std::optional<double> GivenSeconds(const OptionalCounter& microseconds) {
  if (!microseconds.given) return std::nullopt;
  return ToDouble(microseconds.value) / kMicrosecondsPerSecond;
}

void AddKernelFigures(const ContainerCounters& counters, ContainerMetrics& record) {
  record.OOMKills = Given(counters.oom_kills);
  record.CPUWaiting = GivenSeconds(counters.cpu_pressure.some_us);
  record.CPUStalled = GivenSeconds(counters.cpu_pressure.full_us);
  record.MemoryWaiting = GivenSeconds(counters.memory_pressure.some_us);
  record.MemoryStalled = GivenSeconds(counters.memory_pressure.full_us);
  record.IOWaiting = GivenSeconds(counters.io_pressure.some_us);
  record.IOStalled = GivenSeconds(counters.io_pressure.full_us);
}

void AddGroupFigures(const ContainerCounters& counters, ContainerMetrics& record) {
  record.CPUTimeGiven = HoldsCpuTime(counters.cpu);
  record.CPUSeconds = Seconds(counters.cpu.total_usage);
  record.CPUUserSeconds = Seconds(counters.cpu.user_usage);
  record.CPUSystemSeconds = Seconds(counters.cpu.kernel_usage);
  record.CPUPeriods = ToDouble(counters.throttling.periods);
  record.CPUThrottledPeriods = ToDouble(counters.throttling.throttled_periods);
  record.CPUThrottledSeconds = Seconds(counters.throttling.throttled_time);
  record.MemoryWorkingSet = WorkingSet(counters);
  record.MemoryRSS = counters.anon.given ? Given(counters.anon) : Given(counters.total_rss);
  record.Pids = Given(counters.pids_current);
  record.PidsLimit = PidsLimit(counters.pids_limit);
  if (counters.blkio_given) {
    record.BlkioReadBytes = ToDouble(counters.blkio_read);
    record.BlkioWriteBytes = ToDouble(counters.blkio_write);
  }
  AddKernelFigures(counters, record);
}

}  // namespace

bool LacksPreviousSample(const ContainerCounters& counters) {
  return !HoldsSample(counters.precpu);
}

ContainerCounters WithPreviousSample(ContainerCounters counters,
                                     const std::optional<CpuCounters>& previous) {
  // A CPU time below the kept one: the container restarted since, and the kept sample belongs
  // to its earlier run.
  if (LacksPreviousSample(counters) && previous && SampledBefore(*previous, counters.cpu) &&
      previous->total_usage <= counters.cpu.total_usage) {
    counters.precpu = *previous;
  }
  return counters;
}

ContainerMetrics ContainerMetricsFrom(const ContainerCounters& counters, std::string id,
                                      std::string name, HostCpuTime host) {
  ContainerMetrics record;
  record.ID = std::move(id);
  record.Name = std::move(name);
  record.Source = counters.source;
  record.CPUUsage = CpuFigure(counters.cpu, counters.precpu, host);
  record.MemoryBytes = ToDouble(counters.memory_usage);
  record.MemoryLimit = ToDouble(counters.memory_limit);
  record.MemoryUsage = (record.MemoryBytes / record.MemoryLimit) * 100.0;
  // cgroup v2 has no "cache"; its page cache is "file".
  record.MemoryCache =
      ToDouble(counters.memory_cache_given ? counters.memory_cache : counters.memory_file);
  for (const auto& [interface, c] : counters.networks) {
    record.NetworkStats.insert_or_assign(interface, NetworkStatsFrom(c));
  }
  AddGroupFigures(counters, record);
  return record;
}

}  // namespace metrics
