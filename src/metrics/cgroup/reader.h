// Reading a container's counters from the files the engines read themselves: its cgroups
// (found from /proc/PID/cgroup, cgroup v1 hierarchies, the v2 one, or both on a hybrid host) and
// its network namespace's /proc/PID/net/dev. Every path is joined to the roots the caller
// passes, so the image reads a host's mounted at /host/... and the tests read a fixture tree.
// Files are opened per read and closed at once unless the caller keeps their descriptors
// (KeptFiles) for the next pass; a read of any file is bounded by kMaxFileBytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "metrics/cgroup/counter_files.h"
#include "metrics/cgroup/kept_files.h"
#include "metrics/cgroup/proc_files.h"
#include "pkg/utils/result.h"

namespace metrics::cgroup {

// The longest file read; the largest the kernel writes here is net/dev (about 130 bytes an
// interface) or cpuacct.usage_percpu (about 20 bytes a CPU).
inline constexpr size_t kMaxFileBytes = size_t{256} << 10;

struct Roots {
  std::string cgroup = "/sys/fs/cgroup";
  std::string proc = "/proc";
};

// Where one process's counters are: a directory for each kind of counter, and the process.
struct Location {
  uint64_t pid = 0;
  uint64_t start_ticks = 0;  // the process's start time: a reused PID has another
  // cgroup v1 directories of each controller, "" where the host has no such v1 hierarchy.
  std::string cpuacct_v1, cpu_v1, memory_v1, pids_v1, blkio_v1;
  std::string v2;  // the cgroup v2 directory ("" without one): every counter v1 lacks, pressure
};

// The counters of one container, with nothing where a file of the groups is missing.
struct KernelCounters {
  uint64_t cpu_ns = 0, cpu_user_ns = 0, cpu_system_ns = 0;
  uint64_t percpu_entries = 0;  // cgroup v1 only
  uint64_t periods = 0, throttled_periods = 0, throttled_ns = 0;
  uint64_t memory_usage = 0;
  uint64_t memory_limit = 0;  // kNoLimit for none
  // From memory.stat: v1 "cache", "total_inactive_file", "total_rss"; v2 "file", "anon";
  // both "inactive_file".
  std::optional<uint64_t> cache, file, inactive_file, total_inactive_file, anon, total_rss;
  std::optional<uint64_t> pids, pids_limit;
  std::optional<IoBytes> io;
  std::vector<InterfaceCounters> interfaces;
  std::optional<uint64_t> oom_kills;
  std::optional<Pressure> cpu_pressure, memory_pressure, io_pressure;
};

// The files of the groups a configuration serves, read beside those every scrape needs (the CPU
// and memory counters, memory.stat, net/dev): each costs a few system calls per container.
struct Wanted {
  bool cpu_modes = true;   // cpuacct.stat (v1): user and system time
  bool throttling = true;  // cpu.stat (v1): the quota's periods
  bool pids = true;        // pids.current, pids.max
  bool io = true;          // blkio.throttle.io_service_bytes_recursive (v1), io.stat (v2)
  bool kernel = true;      // memory.oom_control (v1), memory.events (v2), the pressure files
  // /proc/PID/net/dev: not for a container of the host's network namespace, whose interfaces
  // are the host's.
  bool interfaces = true;
};

// What the host tells for every container of a pass.
struct HostCounters {
  HostCpu cpu;
  uint64_t memory_total = 0;  // bytes
};

class Reader {
 public:
  // `ticks_per_second` is the unit of /proc/stat and cpuacct.stat (USER_HZ); 0 asks the system.
  explicit Reader(Roots roots, uint64_t ticks_per_second = 0);

  // What /proc/PID/stat says of process `pid`: whether it is still the process of a Location.
  // `kept` (may be null) keeps its descriptor: once the process is gone the kernel fails its
  // reads, and a new process of the same PID is another file.
  utils::Result<ProcessStat> Process(uint64_t pid, KeptFiles* kept = nullptr) const;
  // The cgroups of process `pid`. Fails when the process is gone, when a file cannot be read,
  // and when the process has no cgroup of its own: its parent (the engine's monitor, conmon or
  // the shim) sits in the same cgroup, as a rootless container's does on cgroup v1, so the
  // figures would be those of the whole session.
  utils::Result<Location> Locate(uint64_t pid) const;
  // The counters at `where`, of the files `wanted` names beside those always read, through the
  // descriptors of `kept` when given.
  utils::Result<KernelCounters> Read(const Location& where, const Wanted& wanted = {},
                                     KeptFiles* kept = nullptr) const;
  utils::Result<HostCounters> Host() const;

  const Roots& roots() const { return roots_; }

 private:
  Roots roots_;
  uint64_t ticks_per_second_;
};

// The whole of the file at `path` into `out`; fails on a file longer than kMaxFileBytes.
utils::Error ReadSmallFile(const std::string& path, std::string& out);

}  // namespace metrics::cgroup
