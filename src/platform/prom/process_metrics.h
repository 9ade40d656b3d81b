// The process families every Prometheus client library serves (process_cpu_seconds_total,
// process_open_fds, process_max_fds, process_virtual_memory_bytes,
// process_resident_memory_bytes, process_start_time_seconds), with their names, help texts and
// units, read from the process's own directory under /proc. Only that directory is read: a
// service confined to its own process's entries (systemd's ProcSubset=pid) serves them all.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "pkg/utils/result.h"
#include "platform/prom/desc.h"
#include "platform/prom/metric.h"

namespace prom {

// What /proc/PID/stat tells of a process, in the kernel's units.
struct ProcStat {
  uint64_t user_ticks = 0;      // utime, in clock ticks
  uint64_t system_ticks = 0;    // stime
  uint64_t start_ticks = 0;     // starttime, clock ticks after boot
  uint64_t virtual_bytes = 0;   // vsize
  uint64_t resident_pages = 0;  // rss
};

// The fields of a /proc/PID/stat line. The command name, in parentheses, may hold spaces and
// parentheses itself, so the fields are counted from the last ')'.
utils::Result<ProcStat> ParseProcStat(std::string_view text);

// The soft limit of "Max open files" in a /proc/PID/limits text; nothing when it is
// "unlimited" or the line is missing.
std::optional<uint64_t> ParseMaxOpenFiles(std::string_view text);

class ProcessMetrics {
 public:
  // `process_dir` is the process's directory: /proc/self, or a fixture's.
  explicit ProcessMetrics(std::string process_dir = "/proc/self");
  // Hands over the samples of the files that could be read; a file that cannot be (no
  // descriptor left, a confined /proc) costs its own families only.
  void Send(Sink& sink) const;

 private:
  const std::string dir_;
  const Desc cpu_;
  const Desc open_fds_;
  const Desc max_fds_;
  const Desc virtual_memory_;
  const Desc resident_memory_;
  const Desc start_time_;
  // Worked out once: the start never changes, and each reading of the clocks would move it by a
  // little.
  const std::optional<double> start_time_seconds_;
};

}  // namespace prom
