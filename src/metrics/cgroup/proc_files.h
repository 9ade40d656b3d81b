// The files of /proc the cgroup source reads besides the cgroups (text in, values out):
//   /proc/PID/net/dev   the interfaces of the process's network namespace
//   /proc/PID/stat      its parent and its start time
//   /proc/stat          the host's CPU time and online CPUs
//   /proc/meminfo       the host's memory
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/utils/result.h"

namespace metrics::cgroup {

// The eight counters of one interface the engines report.
struct InterfaceCounters {
  std::string name;
  uint64_t rx_bytes = 0, rx_packets = 0, rx_errors = 0, rx_dropped = 0;
  uint64_t tx_bytes = 0, tx_packets = 0, tx_errors = 0, tx_dropped = 0;
  friend bool operator==(const InterfaceCounters&, const InterfaceCounters&) = default;
};

// The interfaces of /proc/PID/net/dev in file order, the loopback "lo" left out as the engines
// leave it out. The two heading lines are skipped; each other line is "NAME: " and sixteen
// counters (a long counter may follow the colon without a space).
utils::Result<std::vector<InterfaceCounters>> ParseNetDev(std::string_view text);

// What /proc/PID/stat tells of a process.
struct ProcessStat {
  uint64_t parent = 0;       // field 4, ppid
  uint64_t start_ticks = 0;  // field 22, starttime: tells a reused PID from the process it had
  friend bool operator==(const ProcessStat&, const ProcessStat&) = default;
};
utils::Result<ProcessStat> ParseProcessStat(std::string_view text);

// The host's CPU time as Docker's "system_cpu_usage" counts it: the "cpu" line's user, nice,
// system, idle, iowait, irq and softirq ticks, in nanoseconds; and the CPUs online ("cpuN" lines).
struct HostCpu {
  uint64_t system_ns = 0;
  uint64_t online_cpus = 0;
  friend bool operator==(const HostCpu&, const HostCpu&) = default;
};
utils::Result<HostCpu> ParseHostCpu(std::string_view text, uint64_t ticks_per_second);

// "MemTotal:" of /proc/meminfo, in bytes.
utils::Result<uint64_t> ParseMemTotal(std::string_view text);

}  // namespace metrics::cgroup
