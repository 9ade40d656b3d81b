// A container's CPU figure: the percent of one CPU it used between two of its samples. Docker
// and podman both send the container's CPU time and a host CPU time, but podman's host time
// leaves out the idle time, so the ratio of the two means something else there: its figure is
// the container's CPU time against the time between the samples instead.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "metrics/container_counters.h"

namespace metrics {

// What an engine's "system_cpu_usage" counts.
enum class HostCpuTime {
  kAll,      // Docker: every CPU's time, idle included; it grows by the CPU count per second
  kNonIdle,  // podman: only the time the host's CPUs were busy, so it moves with the host's load
};

// The CPU count of a sample: the length of "percpu_usage", or "online_cpus" when that list is
// empty (cgroup v2 replies have none).
double CpuCount(const CpuCounters& sample);

// Docker's figure from two samples: container CPU time over host CPU time, times the CPU count,
// in percent; 0 when either counter did not grow.
double CpuUsagePercent(const CpuCounters& current, const CpuCounters& previous);

// The container's CPU time over the time between the samples' "read" times, in percent; none
// when either sample has no time or they are not in order, 0 when the CPU time did not grow.
std::optional<double> CpuPercentOverTime(const CpuCounters& current, const CpuCounters& previous);

// True when `sample` holds a sample (an empty "precpu_stats" has no host CPU time).
bool HoldsSample(const CpuCounters& sample);

// True when `sample` holds the container's CPU time: a CPU time above 0, or CPUs it was counted
// on. Rootless podman on cgroup v1 has no cgroup of the container to read and sends none of them
// for a container that is busy, so a 0 there is no figure.
bool HoldsCpuTime(const CpuCounters& sample);

// True when `a` was taken before `b`: by their read times when both have one, else by the host
// CPU time, which only grows.
bool SampledBefore(const CpuCounters& a, const CpuCounters& b);

// The container's CPU figure from its current and previous sample, computed the way `host`
// asks; none when `previous` holds no sample or `current` no CPU time.
std::optional<double> CpuFigure(const CpuCounters& current, const CpuCounters& previous,
                                HostCpuTime host);

// An RFC 3339 time as the engines write "read" ("2027-01-02T20:42:14.769893257Z", or with an
// offset such as "+01:00") in nanoseconds since the Unix epoch; none when it is not such a time
// or lies before 1970 (Go's zero time "0001-01-01T00:00:00Z" means none).
std::optional<int64_t> ParseReadTime(std::string_view text);

}  // namespace metrics
