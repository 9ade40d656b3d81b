#include "metrics/families.h"

#include <iterator>
#include <string>

namespace metrics {

namespace {

using prom::MetricType;
using R = ContainerMetrics;
using N = NetworkStats;

constexpr MetricType kGauge = MetricType::kGauge;
constexpr MetricType kCounter = MetricType::kCounter;

// The container's figure `F` as a family's value.
template <double R::*F>
std::optional<double> Figure(const R& r) {
  return r.*F;
}
template <std::optional<double> R::*F>
std::optional<double> Maybe(const R& r) {
  return r.*F;
}
// A CPU time counter: nothing where the reply holds no CPU time at all.
template <double R::*F>
std::optional<double> CpuTime(const R& r) {
  if (!r.CPUTimeGiven) return std::nullopt;
  return r.*F;
}
template <double N::*F>
double Interface(const N& n) {
  return n.*F;
}

// The inspect reply's figures: nothing where the container's inspect request failed.
template <class Get>
std::optional<double> Detail(const R& r, Get get) {
  if (!r.Details) return std::nullopt;
  return get(*r.Details);
}

std::optional<double> StartTime(const R& r) {
  return r.Details ? r.Details->StartedAt : std::nullopt;
}
std::optional<double> Restarts(const R& r) {
  return Detail(r, [](const ContainerDetails& d) { return d.RestartCount; });
}
std::optional<double> OomKilled(const R& r) {
  return Detail(r, [](const ContainerDetails& d) { return d.OOMKilled ? 1.0 : 0.0; });
}
std::optional<double> CpuLimit(const R& r) {
  return r.Details ? r.Details->CPULimit : std::nullopt;
}
std::optional<double> One(const R&) { return 1; }

template <double EventCounts::*F>
std::optional<double> Counted(const R& r) {
  if (!r.Events) return std::nullopt;
  return (*r.Events).*F;
}
std::optional<double> LastExitCode(const R& r) {
  return r.Events ? r.Events->LastExitCode : std::nullopt;
}

constexpr Family kFamilies[] = {
    // The 13 families every exporter serves, percent and gauges as they always were.
    {"cpuUsagePercent", "container_cpu_usage_percent",
     "CPU usage percent for the specified container", kGauge, Labels::kContainer, Group::kDefault,
     Maybe<&R::CPUUsage>, nullptr, kEverySource},
    {"memoryUsagePercent", "container_memory_usage_percent",
     "Current memory usage percent for the specified container", kGauge, Labels::kContainer,
     Group::kDefault, Figure<&R::MemoryUsage>, nullptr, kEverySource},
    {"memoryUsageBytes", "container_memory_usage_bytes",
     "Current memory usage in bytes for the specified container", kGauge, Labels::kContainer,
     Group::kDefault, Figure<&R::MemoryBytes>, nullptr, kEverySource},
    {"memoryCacheBytes", "container_memory_cache_bytes",
     "Current memory cache in bytes for the specified container", kGauge, Labels::kContainer,
     Group::kDefault, Figure<&R::MemoryCache>, nullptr, kEverySource},
    {"memoryLimit", "container_memory_limit",
     "Memory limit as configured for the specified container", kGauge, Labels::kContainer,
     Group::kDefault, Figure<&R::MemoryLimit>, nullptr, kEverySource},
    {"rxBytes", "container_net_rx_bytes", "Network RX Bytes", kGauge, Labels::kInterface,
     Group::kDefault, nullptr, Interface<&N::RxBytes>, kEverySource},
    {"rxDropped", "container_net_rx_dropped", "Network RX Dropped Packets", kGauge,
     Labels::kInterface, Group::kDefault, nullptr, Interface<&N::RxDropped>, kEverySource},
    {"rxErrors", "container_net_rx_errors", "Network RX Packet Errors", kGauge, Labels::kInterface,
     Group::kDefault, nullptr, Interface<&N::RxErrors>, kEverySource},
    {"rxPackets", "container_net_rx_packets", "Network RX Packets", kGauge, Labels::kInterface,
     Group::kDefault, nullptr, Interface<&N::RxPackets>, kEverySource},
    {"txBytes", "container_net_tx_bytes", "Network TX Bytes", kGauge, Labels::kInterface,
     Group::kDefault, nullptr, Interface<&N::TxBytes>, kEverySource},
    {"txDropped", "container_net_tx_dropped", "Network TX Dropped Packets", kGauge,
     Labels::kInterface, Group::kDefault, nullptr, Interface<&N::TxDropped>, kEverySource},
    {"txErrors", "container_net_tx_errors", "Network TX Packet Errors", kGauge, Labels::kInterface,
     Group::kDefault, nullptr, Interface<&N::TxErrors>, kEverySource},
    {"txPackets", "container_net_tx_packets", "Network TX Packets", kGauge, Labels::kInterface,
     Group::kDefault, nullptr, Interface<&N::TxPackets>, kEverySource},

    // The families of the groups: first those every container has (with its group's replies),
    // then those some containers lack and those of other label layouts. The scrape sorts a
    // family's samples by the order of the family before when both hold the same containers
    // in the same order, so a family that lacks some in between would cost two sorts.
    {"container_cpu_usage_seconds_total", "container_cpu_usage_seconds_total",
     "CPU time the container has used, in seconds", kCounter, Labels::kContainer, Group::kCpu,
     CpuTime<&R::CPUSeconds>, nullptr, kEverySource},
    {"container_cpu_user_seconds_total", "container_cpu_user_seconds_total",
     "CPU time the container has used in user mode, in seconds", kCounter, Labels::kContainer,
     Group::kCpu, CpuTime<&R::CPUUserSeconds>, nullptr, kEverySource},
    {"container_cpu_system_seconds_total", "container_cpu_system_seconds_total",
     "CPU time the container has used in kernel mode, in seconds", kCounter, Labels::kContainer,
     Group::kCpu, CpuTime<&R::CPUSystemSeconds>, nullptr, kEverySource},
    // podman's API fills the throttling counters with zeros whatever happens; its cgroup files
    // have the real ones.
    {"container_cpu_periods_total", "container_cpu_periods_total",
     "CPU quota enforcement periods the container has run in", kCounter, Labels::kContainer,
     Group::kThrottling, Figure<&R::CPUPeriods>, nullptr, kAllButPodmanApi},
    {"container_cpu_throttled_periods_total", "container_cpu_throttled_periods_total",
     "CPU quota enforcement periods in which the container was throttled", kCounter,
     Labels::kContainer, Group::kThrottling, Figure<&R::CPUThrottledPeriods>, nullptr,
     kAllButPodmanApi},
    {"container_cpu_throttled_seconds_total", "container_cpu_throttled_seconds_total",
     "Time the container was held back by its CPU quota, in seconds", kCounter, Labels::kContainer,
     Group::kThrottling, Figure<&R::CPUThrottledSeconds>, nullptr, kAllButPodmanApi},
    {"container_memory_working_set_bytes", "container_memory_working_set_bytes",
     "Memory in use less the inactive page cache, in bytes", kGauge, Labels::kContainer,
     Group::kMemory, Figure<&R::MemoryWorkingSet>, nullptr, kEverySource},
    {"container_blkio_read_bytes_total", "container_blkio_read_bytes_total",
     "Bytes the container has read from block devices", kCounter, Labels::kContainer, Group::kBlkio,
     Maybe<&R::BlkioReadBytes>, nullptr, kEverySource},
    {"container_blkio_write_bytes_total", "container_blkio_write_bytes_total",
     "Bytes the container has written to block devices", kCounter, Labels::kContainer,
     Group::kBlkio, Maybe<&R::BlkioWriteBytes>, nullptr, kEverySource},
    {"container_created_seconds", "container_created_seconds",
     "When the container was created, in Unix seconds", kGauge, Labels::kContainer, Group::kInfo,
     Figure<&R::CreatedSeconds>, nullptr, kEverySource},
    {"container_start_time_seconds", "container_start_time_seconds",
     "When the container last started, in Unix seconds", kGauge, Labels::kContainer,
     Group::kLifecycle, StartTime, nullptr, kEverySource},
    {"container_restarts_total", "container_restarts_total",
     "Times the engine has restarted the container", kCounter, Labels::kContainer,
     Group::kLifecycle, Restarts, nullptr, kEverySource},
    {"container_oom_killed", "container_oom_killed",
     "Whether the kernel's out-of-memory killer ended the container's process (1) or not (0)",
     kGauge, Labels::kContainer, Group::kLifecycle, OomKilled, nullptr, kEverySource},
    {"container_memory_rss_bytes", "container_memory_rss_bytes",
     "Anonymous memory of the container, in bytes", kGauge, Labels::kContainer, Group::kMemory,
     Maybe<&R::MemoryRSS>, nullptr, kEverySource},
    {"container_pids", "container_pids", "Processes and threads in the container", kGauge,
     Labels::kContainer, Group::kPids, Maybe<&R::Pids>, nullptr, kEverySource},
    {"container_pids_limit", "container_pids_limit",
     "Most processes and threads the container may hold", kGauge, Labels::kContainer, Group::kPids,
     Maybe<&R::PidsLimit>, nullptr, kEverySource},
    {"container_cpu_limit_cores", "container_cpu_limit_cores",
     "CPUs the container may use, from its CPU quota", kGauge, Labels::kContainer,
     Group::kLifecycle, CpuLimit, nullptr, kEverySource},
    // Only the kernel's files count these: served for containers read by the cgroup source.
    {"container_oom_kills_total", "container_oom_kills_total",
     "Processes of the container the kernel's out-of-memory killer ended", kCounter,
     Labels::kContainer, Group::kKernel, Maybe<&R::OOMKills>, nullptr, kCgroup},
    {"container_pressure_cpu_waiting_seconds_total", "container_pressure_cpu_waiting_seconds_total",
     "Time some of the container's tasks waited for a CPU, in seconds", kCounter,
     Labels::kContainer, Group::kKernel, Maybe<&R::CPUWaiting>, nullptr, kCgroup},
    {"container_pressure_cpu_stalled_seconds_total", "container_pressure_cpu_stalled_seconds_total",
     "Time all of the container's tasks waited for a CPU, in seconds", kCounter, Labels::kContainer,
     Group::kKernel, Maybe<&R::CPUStalled>, nullptr, kCgroup},
    {"container_pressure_memory_waiting_seconds_total",
     "container_pressure_memory_waiting_seconds_total",
     "Time some of the container's tasks waited for memory, in seconds", kCounter,
     Labels::kContainer, Group::kKernel, Maybe<&R::MemoryWaiting>, nullptr, kCgroup},
    {"container_pressure_memory_stalled_seconds_total",
     "container_pressure_memory_stalled_seconds_total",
     "Time all of the container's tasks waited for memory, in seconds", kCounter,
     Labels::kContainer, Group::kKernel, Maybe<&R::MemoryStalled>, nullptr, kCgroup},
    {"container_pressure_io_waiting_seconds_total", "container_pressure_io_waiting_seconds_total",
     "Time some of the container's tasks waited for block I/O, in seconds", kCounter,
     Labels::kContainer, Group::kKernel, Maybe<&R::IOWaiting>, nullptr, kCgroup},
    {"container_pressure_io_stalled_seconds_total", "container_pressure_io_stalled_seconds_total",
     "Time all of the container's tasks waited for block I/O, in seconds", kCounter,
     Labels::kContainer, Group::kKernel, Maybe<&R::IOStalled>, nullptr, kCgroup},
    {"container_info", "container_info", "The container's image and engine labels; always 1",
     kGauge, Labels::kInfo, Group::kInfo, One, nullptr, kEverySource},
    {"container_health_status", "container_health_status",
     "Whether the container's health check reports this status (1) or not (0)", kGauge,
     Labels::kHealth, Group::kLifecycle, nullptr, nullptr, kEverySource},
    {"brinewatch_containers", "brinewatch_containers",
     "Containers the engine holds, by state, running or not", kGauge, Labels::kPerState,
     Group::kState, nullptr, nullptr, kEverySource},
    {"container_starts_total", "container_starts_total",
     "Times the container started since the exporter began watching, by its restart policy or by "
     "hand",
     kCounter, Labels::kEvents, Group::kEvents, Counted<&EventCounts::Starts>, nullptr,
     kEverySource},
    {"container_exits_total", "container_exits_total",
     "Times the container's process ended since the exporter began watching", kCounter,
     Labels::kEvents, Group::kEvents, Counted<&EventCounts::Exits>, nullptr, kEverySource},
    {"container_last_exit_code", "container_last_exit_code",
     "The exit code of the container's last exit seen", kGauge, Labels::kEvents, Group::kEvents,
     LastExitCode, nullptr, kEverySource},
    {"container_oom_events_total", "container_oom_events_total",
     "Times the kernel's out-of-memory killer acted in the container since the exporter began "
     "watching",
     kCounter, Labels::kEvents, Group::kEvents, Counted<&EventCounts::OomEvents>, nullptr,
     kEverySource},
    {"container_health_status_changes_total", "container_health_status_changes_total",
     "Times the container's health check turned to this status since the exporter began watching",
     kCounter, Labels::kEventHealth, Group::kEvents, nullptr, nullptr, kEverySource},
};

// By group; kDefault has no name.
constexpr std::string_view kGroupNames[] = {"",      "cpu",    "throttling", "memory",
                                            "pids",  "blkio",  "info",       "lifecycle",
                                            "state", "kernel", "events"};
static_assert(std::size(kGroupNames) == kGroupCount, "every group has its name");

}  // namespace

std::optional<Group> GroupNamed(std::string_view name) {
  for (size_t i = 1; i < std::size(kGroupNames); ++i) {
    if (kGroupNames[i] == name) return static_cast<Group>(i);
  }
  return std::nullopt;
}

std::string_view GroupName(Group group) { return kGroupNames[static_cast<size_t>(group)]; }

std::string_view GroupNames() {
  // Joined from the table once, so that a new group cannot be missing from the list.
  static const std::string names = [] {
    std::string joined;
    for (size_t i = 1; i < std::size(kGroupNames); ++i) {
      if (i > 1) joined += ", ";
      joined += kGroupNames[i];
    }
    return joined;
  }();
  return names;
}

std::span<const Family> AllFamilies() { return kFamilies; }

}  // namespace metrics
