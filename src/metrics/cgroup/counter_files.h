// The counter files of cgroup v1 and v2, as the kernel writes them (text in, values out):
//   one counter              "1048576\n"                     memory.usage_in_bytes, pids.current
//   a limit                  "max\n" or "67108864\n"         memory.max, pids.max
//   key and counter lines    "cache 0\nrss 49152\n"          memory.stat, cpu.stat, cpuacct.stat,
//                                                            memory.events, memory.oom_control
//   one counter per CPU      "0 591334 0 15929215\n"         cpuacct.usage_percpu
//   v1 block I/O             "8:0 Read 4096\n...Total 8192"
//   blkio.throttle.io_service_bytes_recursive v2 block I/O             "8:0 rbytes=4096 wbytes=0
//   ..."  io.stat pressure stall           "some avg10=0.00 ... total=1648\nfull ... total=910"
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>

#include "metrics/cgroup/fields.h"
#include "pkg/utils/result.h"

namespace metrics::cgroup {

// What a limit file's "max" reads as, as the engines report it.
inline constexpr uint64_t kNoLimit = std::numeric_limits<uint64_t>::max();

// The one counter of the file.
utils::Result<uint64_t> ParseCounterFile(std::string_view text);

// The one counter of a limit file, kNoLimit for "max".
utils::Result<uint64_t> ParseLimitFile(std::string_view text);

// One line "KEY COUNTER" of such a file; none for any other line.
struct KeyedCounter {
  std::string_view key;
  uint64_t value = 0;
};
std::optional<KeyedCounter> ParseKeyedLine(std::string_view line);

// Calls `fn(key, counter)` for each line "KEY COUNTER" of the file; fails on any other line.
template <class Fn>
utils::Error ForEachKeyedCounter(std::string_view text, Fn&& fn) {
  return EachLineOf(text, "a key and a counter", [&](std::string_view line) {
    std::optional<KeyedCounter> counter = ParseKeyedLine(line);
    if (counter) fn(counter->key, counter->value);
    return counter.has_value();
  });
}

// The counter of line `key`; none when the file has no such line; fails as ForEachKeyedCounter.
utils::Result<std::optional<uint64_t>> CounterOfKey(std::string_view text, std::string_view key);

// How many CPUs the file has a counter for.
utils::Result<uint64_t> ParsePercpuCount(std::string_view text);

struct IoBytes {
  uint64_t read = 0, write = 0;
  friend bool operator==(const IoBytes&, const IoBytes&) = default;
};

// Bytes read and written, summed over the devices: cgroup v1's "MAJ:MIN Read N" and
// "MAJ:MIN Write N" lines (the others, "Sync", "Async", "Discard", "Total", are not added).
utils::Result<IoBytes> ParseBlkioBytes(std::string_view text);

// The same from cgroup v2's io.stat: "rbytes=" and "wbytes=" of each device's line.
utils::Result<IoBytes> ParseIoStat(std::string_view text);

// The stall totals of a pressure file, in microseconds: "some" (some task waited) and "full"
// (every task waited; the kernel writes it for cpu.pressure as well since 5.13).
struct Pressure {
  uint64_t some_us = 0;
  std::optional<uint64_t> full_us;
  friend bool operator==(const Pressure&, const Pressure&) = default;
};
utils::Result<Pressure> ParsePressure(std::string_view text);

}  // namespace metrics::cgroup
