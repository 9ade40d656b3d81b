// One container's counters as a source reads them, before any figure is computed: what every
// source fills (the engine's stats reply, or the files the kernel keeps) and every figure is
// computed from. Plain values, whoever read them.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace metrics {

// The sources a container's counters come from, as bits: a family's "which source reports it"
// and a record's one source. The engines' APIs differ where one of them sends placeholders.
enum Sources : unsigned {
  kDockerApi = 1,  // Docker's stats replies
  kPodmanApi = 2,  // podman's stats replies, whose throttling counters are always 0
  kCgroup = 4,     // the kernel's cgroup and /proc files, read by the exporter itself
  kEverySource = kDockerApi | kPodmanApi | kCgroup,
  kAllButPodmanApi = kDockerApi | kCgroup,
};

// The CPU counters of one sample.
struct CpuCounters {
  uint64_t total_usage = 0;     // container CPU time, ns
  uint64_t percpu_entries = 0;  // CPUs counted one by one (the length of "percpu_usage")
  uint64_t system_usage = 0;    // host CPU time, ns
  uint64_t online_cpus = 0;     // CPUs online
  uint64_t user_usage = 0;      // container CPU time in user mode, ns
  uint64_t kernel_usage = 0;    // container CPU time in kernel mode, ns
  // When the sample was taken, in nanoseconds since the Unix epoch; 0 when the source gives no
  // time.
  int64_t read_ns = 0;
};

struct ThrottlingCounters {
  uint64_t periods = 0, throttled_periods = 0, throttled_time = 0;
};
// A counter a source may lack altogether, told apart from one that is 0.
struct OptionalCounter {
  uint64_t value = 0;
  bool given = false;
};
// The stall totals of one pressure file, in microseconds: some task waited ("some"), every task
// waited ("full").
struct PressureCounters {
  OptionalCounter some_us, full_us;
};
struct InterfaceCounters {
  uint64_t rx_bytes = 0, rx_packets = 0, rx_errors = 0, rx_dropped = 0;
  uint64_t tx_bytes = 0, tx_packets = 0, tx_errors = 0, tx_dropped = 0;
};

// The counters of one container's sample, named as the stats reply names them.
struct ContainerCounters {
  CpuCounters cpu;     // the current sample
  CpuCounters precpu;  // the source's previous sample, when it keeps one
  uint64_t memory_usage = 0;
  uint64_t memory_limit = 0;
  uint64_t memory_cache = 0;
  bool memory_cache_given = false;  // "cache" is known (cgroup v1)
  uint64_t memory_file = 0;         // "file": the page cache under cgroup v2
  std::vector<std::pair<std::string, InterfaceCounters>> networks;  // in the source's order

  ThrottlingCounters throttling;
  OptionalCounter inactive_file;        // "inactive_file" (cgroup v2)
  OptionalCounter total_inactive_file;  // "total_inactive_file" (cgroup v1)
  OptionalCounter anon;                 // "anon" (cgroup v2)
  OptionalCounter total_rss;            // "total_rss" (cgroup v1)
  OptionalCounter pids_current;
  OptionalCounter pids_limit;
  bool blkio_given = false;  // block I/O counters are known
  uint64_t blkio_read = 0;   // bytes read, summed over the devices
  uint64_t blkio_write = 0;  // bytes written, the same
  // What only the kernel's files tell; no stats reply has them.
  OptionalCounter oom_kills;  // kills of the kernel's OOM killer in the container's cgroup
  PressureCounters cpu_pressure, memory_pressure, io_pressure;

  Sources source = kDockerApi;  // the one source that filled these counters
};

}  // namespace metrics
