#include "metrics/container_stats.h"

#include "metrics/engine/json_text.h"
#include "metrics/json_members.h"
#include "metrics/plain_log.h"

namespace metrics {

namespace {

using simdjson::dom::element;

utils::Error ReadCounterInto(element value, std::string_view what, uint64_t& out) {
  utils::Result<uint64_t> counter = engine::ReadCounter(value, what);
  if (!counter) return counter.error();
  out = *counter;
  return {};
}

// "percpu_usage": an array of counters (or null); only its length is kept.
utils::Error ReadPercpuEntries(element value, uint64_t& entries) {
  entries = 0;
  if (value.is_null()) return {};
  simdjson::dom::array array;
  if (value.get_array().get(array) != simdjson::SUCCESS) {
    return NotA(value, "percpu_usage", "an array");
  }
  for (element entry : array) {
    if (utils::Error err = engine::ReadCounter(entry, "percpu_usage").error()) return err;
    ++entries;
  }
  return {};
}

// A member only the groups of the `containers` section use: one the reply spoils reads as
// absent, so that it cannot cost the container the figures every exporter serves.
template <class Reset>
utils::Error Tolerated(utils::Error err, Reset&& reset) {
  if (err) reset();
  return {};
}

utils::Error ReadCpuUsage(element value, CpuCounters& cpu) {
  return ForEachMember(value, "cpu_usage", [&](std::string_view key, element member) {
    if (key == "total_usage") return ReadCounterInto(member, key, cpu.total_usage);
    if (key == "percpu_usage") return ReadPercpuEntries(member, cpu.percpu_entries);
    if (key == "usage_in_usermode") {
      return Tolerated(ReadCounterInto(member, key, cpu.user_usage), [&] { cpu.user_usage = 0; });
    }
    if (key == "usage_in_kernelmode") {
      return Tolerated(ReadCounterInto(member, key, cpu.kernel_usage),
                       [&] { cpu.kernel_usage = 0; });
    }
    return utils::Error();
  });
}

utils::Error ReadThrottling(element value, ThrottlingCounters& throttling) {
  throttling = ThrottlingCounters{};
  return ForEachMember(value, "throttling_data", [&](std::string_view key, element member) {
    if (key == "periods") return ReadCounterInto(member, key, throttling.periods);
    if (key == "throttled_periods")
      return ReadCounterInto(member, key, throttling.throttled_periods);
    if (key == "throttled_time") return ReadCounterInto(member, key, throttling.throttled_time);
    return utils::Error();
  });
}

// The current sample also brings the throttling counters, into `throttling` when given.
utils::Error ReadCpuStats(element value, std::string_view what, CpuCounters& cpu,
                          ThrottlingCounters* throttling = nullptr) {
  cpu = CpuCounters{};
  return ForEachMember(value, what, [&](std::string_view key, element member) {
    if (key == "cpu_usage") return ReadCpuUsage(member, cpu);
    if (key == "system_cpu_usage") return ReadCounterInto(member, key, cpu.system_usage);
    if (key == "online_cpus") return ReadCounterInto(member, key, cpu.online_cpus);
    if (key == "throttling_data" && throttling) {
      return Tolerated(ReadThrottling(member, *throttling), [&] { *throttling = {}; });
    }
    return utils::Error();
  });
}

utils::Error ReadOptionalCounter(element value, std::string_view what, OptionalCounter& out) {
  out.given = !value.is_null();
  return ReadCounterInto(value, what, out.value);
}

// "stats": every member is a counter; only "cache" (cgroup v1) and "file" (cgroup v2) are kept.
utils::Error ReadMemoryDetails(element value, ContainerCounters& stats) {
  stats.memory_cache = stats.memory_file = 0;
  stats.memory_cache_given = false;
  stats.inactive_file = stats.total_inactive_file = stats.anon = stats.total_rss = {};
  return ForEachMember(value, "stats", [&](std::string_view key, element member) {
    uint64_t counter = 0;
    if (utils::Error err = ReadCounterInto(member, key, counter)) return err;
    if (key == "cache") {
      stats.memory_cache = counter;
      stats.memory_cache_given = true;
    } else if (key == "file") {
      stats.memory_file = counter;
    } else if (OptionalCounter* named = key == "inactive_file"         ? &stats.inactive_file
                                        : key == "total_inactive_file" ? &stats.total_inactive_file
                                        : key == "anon"                ? &stats.anon
                                        : key == "total_rss"           ? &stats.total_rss
                                                                       : nullptr) {
      *named = {counter, true};
    }
    return utils::Error();
  });
}

utils::Error ReadMemoryStats(element value, ContainerCounters& stats) {
  stats.memory_usage = stats.memory_limit = stats.memory_cache = stats.memory_file = 0;
  stats.memory_cache_given = false;
  return ForEachMember(value, "memory_stats", [&](std::string_view key, element member) {
    if (key == "usage") return ReadCounterInto(member, key, stats.memory_usage);
    if (key == "limit") return ReadCounterInto(member, key, stats.memory_limit);
    if (key == "stats") return ReadMemoryDetails(member, stats);
    return utils::Error();
  });
}

utils::Error ReadInterface(element value, std::string_view name, InterfaceCounters& counters) {
  counters = InterfaceCounters{};
  return ForEachMember(value, name, [&](std::string_view key, element member) {
    uint64_t* field = key == "rx_bytes"     ? &counters.rx_bytes
                      : key == "rx_packets" ? &counters.rx_packets
                      : key == "rx_errors"  ? &counters.rx_errors
                      : key == "rx_dropped" ? &counters.rx_dropped
                      : key == "tx_bytes"   ? &counters.tx_bytes
                      : key == "tx_packets" ? &counters.tx_packets
                      : key == "tx_errors"  ? &counters.tx_errors
                      : key == "tx_dropped" ? &counters.tx_dropped
                                            : nullptr;
    return field ? ReadCounterInto(member, key, *field) : utils::Error();
  });
}

// The entry for interface `name`, added when it is new (a repeated name replaces the earlier).
InterfaceCounters& InterfaceEntry(ContainerCounters& stats, std::string_view name) {
  for (auto& [existing, counters] : stats.networks) {
    if (existing == name) return counters;
  }
  return stats.networks.emplace_back(std::string(name), InterfaceCounters{}).second;
}

utils::Error ReadNetworks(element value, ContainerCounters& stats) {
  stats.networks.clear();
  return ForEachMember(value, "networks", [&](std::string_view name, element member) {
    return ReadInterface(member, name, InterfaceEntry(stats, name));
  });
}

utils::Error ReadPidsStats(element value, ContainerCounters& stats) {
  stats.pids_current = stats.pids_limit = {};
  return ForEachMember(value, "pids_stats", [&](std::string_view key, element member) {
    if (key == "current") return ReadOptionalCounter(member, key, stats.pids_current);
    if (key == "limit") return ReadOptionalCounter(member, key, stats.pids_limit);
    return utils::Error();
  });
}

// One entry of "io_service_bytes_recursive": its "value" counts towards reads or writes by its
// "op", spelled "Read" by cgroup v1 hosts and "read" by v2 ones.
utils::Error ReadBlkioEntry(element value, ContainerCounters& stats) {
  std::string_view op;
  uint64_t bytes = 0;
  utils::Error err =
      ForEachMember(value, "io_service_bytes_recursive", [&](std::string_view key, element member) {
        if (key == "value") return ReadCounterInto(member, key, bytes);
        if (key == "op" && member.get_string().get(op)) {
          return NotA(member, key, "a string");
        }
        return utils::Error();
      });
  if (err) return err;
  if (op == "Read" || op == "read") stats.blkio_read += bytes;
  if (op == "Write" || op == "write") stats.blkio_write += bytes;
  return {};
}

utils::Error ReadBlkioStats(element value, ContainerCounters& stats) {
  stats.blkio_given = !value.is_null();
  stats.blkio_read = stats.blkio_write = 0;
  return ForEachMember(value, "blkio_stats", [&](std::string_view key, element member) {
    if (key != "io_service_bytes_recursive" || member.is_null()) return utils::Error();
    simdjson::dom::array entries;
    if (member.get_array().get(entries) != simdjson::SUCCESS) {
      return NotA(member, key, "an array");
    }
    for (element entry : entries) {
      if (utils::Error err = ReadBlkioEntry(entry, stats)) return err;
    }
    return utils::Error();
  });
}

// "read" and "preread": a time that is not a text of the engines' form reads as none.
int64_t ReadTimeOf(element value) {
  std::string_view text;
  if (value.get_string().get(text) != simdjson::SUCCESS) return 0;
  return ParseReadTime(text).value_or(0);
}

utils::Error ReadStatsReply(element root, ContainerCounters& stats) {
  int64_t read_ns = 0, preread_ns = 0;
  utils::Error err = ForEachMember(root, "stats", [&](std::string_view key, element member) {
    if (key == "cpu_stats") {
      return ReadCpuStats(member, key, stats.cpu, &stats.throttling);
    }
    if (key == "pids_stats") {
      return Tolerated(ReadPidsStats(member, stats),
                       [&] { stats.pids_current = stats.pids_limit = {}; });
    }
    if (key == "blkio_stats") {
      return Tolerated(ReadBlkioStats(member, stats), [&] {
        stats.blkio_given = false;
        stats.blkio_read = stats.blkio_write = 0;
      });
    }
    if (key == "precpu_stats") return ReadCpuStats(member, key, stats.precpu);
    if (key == "memory_stats") return ReadMemoryStats(member, stats);
    if (key == "networks") return ReadNetworks(member, stats);
    if (key == "read") read_ns = ReadTimeOf(member);
    if (key == "preread") preread_ns = ReadTimeOf(member);
    return utils::Error();
  });
  stats.cpu.read_ns = read_ns;
  stats.precpu.read_ns = preread_ns;
  return err;
}

}  // namespace

bool IsEmptyStatsReply(const ContainerCounters& counters) {
  const CpuCounters& cpu = counters.cpu;
  return cpu.read_ns == 0 && cpu.total_usage == 0 && cpu.system_usage == 0 &&
         cpu.percpu_entries == 0 && cpu.online_cpus == 0 && counters.memory_usage == 0 &&
         counters.memory_limit == 0 && counters.networks.empty();
}

utils::Result<ContainerCounters> DecodeContainerStats(std::string_view body) {
  return DecodeReply<ContainerCounters>(body, ReadStatsReply);
}

std::optional<ContainerCounters> DecodeContainerStatsOrLog(std::string_view body,
                                                           std::string_view id) {
  utils::Result<ContainerCounters> counters = DecodeContainerStats(body);
  if (!counters) {
    ErrorLog().Printf("Error decoding stats for container %s: %v", id, counters.error());
    return std::nullopt;
  }
  return std::move(*counters);
}

std::optional<ContainerMetrics> parseContainerStats(std::string_view body, std::string_view id,
                                                    std::string_view name) {
  std::optional<ContainerCounters> counters = DecodeContainerStatsOrLog(body, id);
  if (!counters) return std::nullopt;
  return ContainerMetricsFrom(*counters, std::string(id), std::string(name));
}

}  // namespace metrics
