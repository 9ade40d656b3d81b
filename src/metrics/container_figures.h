// The figures the collector exports for one container, and how they are computed from its
// counters, whichever source read them.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "metrics/container_counters.h"
#include "metrics/container_details.h"
#include "metrics/cpu_figure.h"
#include "metrics/event_counts.h"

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
  std::optional<double> CPUUsage;  // percent of one CPU; none without an earlier sample to compare
  double MemoryUsage = 0;          // percent
  double MemoryBytes = 0;
  double MemoryCache = 0;
  double MemoryLimit = 0;
  std::map<std::string, metrics::NetworkStats> NetworkStats;  // by interface name

  Sources Source = kDockerApi;  // the source of the counters; a family names those it trusts
  // The figures the groups of the `containers` section add; nothing where the source has none.
  double CPUSeconds = 0, CPUUserSeconds = 0, CPUSystemSeconds = 0;
  bool CPUTimeGiven = true;  // the CPU seconds are figures (see HoldsCpuTime)
  double CPUPeriods = 0, CPUThrottledPeriods = 0, CPUThrottledSeconds = 0;
  double MemoryWorkingSet = 0;
  std::optional<double> MemoryRSS;
  std::optional<double> Pids, PidsLimit;
  std::optional<double> BlkioReadBytes, BlkioWriteBytes;
  std::optional<double> OOMKills;
  // Pressure stall time in seconds: some task waiting, every task stalled.
  std::optional<double> CPUWaiting, CPUStalled, MemoryWaiting, MemoryStalled, IOWaiting, IOStalled;
  // From the list and the inspect reply.
  std::string Image;
  double CreatedSeconds = 0;
  std::vector<std::string> EngineLabels;  // the copied labels' values, in configured order
  std::optional<ContainerDetails> Details;
  // From the engine's events: set on the records of the event families only.
  std::optional<EventCounts> Events;
};

// True when the counters carry no previous sample of their own (podman, one-shot, a first
// sample): its CPU figure needs the container's sample of an earlier pass.
bool LacksPreviousSample(const ContainerCounters& counters);

// `counters` with `previous` (this container's sample of an earlier pass) as the previous
// sample, when the counters carry none of their own and `previous` is a usable earlier sample of
// the same run of the container (taken before the current one, its CPU time not above it).
ContainerCounters WithPreviousSample(ContainerCounters counters,
                                     const std::optional<CpuCounters>& previous);

// The figures of one container from its counters; `host` says what their host CPU time counts.
ContainerMetrics ContainerMetricsFrom(const ContainerCounters& counters, std::string id,
                                      std::string name, HostCpuTime host = HostCpuTime::kAll);

}  // namespace metrics
