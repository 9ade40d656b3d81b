#include "metrics/container_stats.h"

#include "metrics/engine/json_text.h"
#include "metrics/plain_log.h"

namespace metrics {

namespace {

using simdjson::dom::element;

// Replies up to this size keep the per-thread reader's buffers allocated between decodes.
constexpr size_t kReusableReaderBytes = 64 * 1024;

// Calls `visit(key, value)` for every member of `value`, an object or null (no member);
// stops at the first error. Any other JSON type is an error naming `what`.
template <class Visit>
utils::Error ForEachMember(element value, std::string_view what, Visit&& visit) {
  if (value.is_null()) return {};
  simdjson::dom::object object;
  if (value.get_object().get(object) != simdjson::SUCCESS) {
    return utils::Error(
        utils::Sprintf("cannot read %s into %q: not an object", engine::JsonTypeName(value), what));
  }
  for (simdjson::dom::key_value_pair member : object) {
    if (utils::Error err = visit(member.key, member.value)) return err;
  }
  return {};
}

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
    return utils::Error(utils::Sprintf("cannot read %s into \"percpu_usage\": not an array",
                                       engine::JsonTypeName(value)));
  }
  for (element entry : array) {
    if (utils::Error err = engine::ReadCounter(entry, "percpu_usage").error()) return err;
    ++entries;
  }
  return {};
}

utils::Error ReadCpuUsage(element value, CpuCounters& cpu) {
  return ForEachMember(value, "cpu_usage", [&](std::string_view key, element member) {
    if (key == "total_usage") return ReadCounterInto(member, key, cpu.total_usage);
    if (key == "percpu_usage") return ReadPercpuEntries(member, cpu.percpu_entries);
    return utils::Error();
  });
}

utils::Error ReadCpuStats(element value, std::string_view what, CpuCounters& cpu) {
  cpu = CpuCounters{};
  return ForEachMember(value, what, [&](std::string_view key, element member) {
    if (key == "cpu_usage") return ReadCpuUsage(member, cpu);
    if (key == "system_cpu_usage") return ReadCounterInto(member, key, cpu.system_usage);
    if (key == "online_cpus") return ReadCounterInto(member, key, cpu.online_cpus);
    return utils::Error();
  });
}

// "stats": every member is a counter; only "cache" (cgroup v1) and "file" (cgroup v2) are kept.
utils::Error ReadMemoryDetails(element value, StatsCounters& stats) {
  stats.memory_cache = stats.memory_file = 0;
  stats.memory_cache_given = false;
  return ForEachMember(value, "stats", [&](std::string_view key, element member) {
    uint64_t counter = 0;
    if (utils::Error err = ReadCounterInto(member, key, counter)) return err;
    if (key == "cache") {
      stats.memory_cache = counter;
      stats.memory_cache_given = true;
    } else if (key == "file") {
      stats.memory_file = counter;
    }
    return utils::Error();
  });
}

utils::Error ReadMemoryStats(element value, StatsCounters& stats) {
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
InterfaceCounters& InterfaceEntry(StatsCounters& stats, std::string_view name) {
  for (auto& [existing, counters] : stats.networks) {
    if (existing == name) return counters;
  }
  return stats.networks.emplace_back(std::string(name), InterfaceCounters{}).second;
}

utils::Error ReadNetworks(element value, StatsCounters& stats) {
  stats.networks.clear();
  return ForEachMember(value, "networks", [&](std::string_view name, element member) {
    return ReadInterface(member, name, InterfaceEntry(stats, name));
  });
}

// "read" and "preread": a time that is not a text of the engines' form reads as none.
int64_t ReadTimeOf(element value) {
  std::string_view text;
  if (value.get_string().get(text) != simdjson::SUCCESS) return 0;
  return parseReadTime(text).value_or(0);
}

utils::Error ReadStatsReply(element root, StatsCounters& stats) {
  int64_t read_ns = 0, preread_ns = 0;
  utils::Error err = ForEachMember(root, "stats", [&](std::string_view key, element member) {
    if (key == "cpu_stats") return ReadCpuStats(member, key, stats.cpu);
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

double ToDouble(uint64_t counter) { return static_cast<double>(counter); }

NetworkStats NetworkStatsFrom(const InterfaceCounters& c) {
  return NetworkStats{ToDouble(c.rx_bytes),   ToDouble(c.rx_dropped), ToDouble(c.rx_errors),
                      ToDouble(c.rx_packets), ToDouble(c.tx_bytes),   ToDouble(c.tx_dropped),
                      ToDouble(c.tx_errors),  ToDouble(c.tx_packets)};
}

}  // namespace

utils::Result<StatsCounters> decodeContainerStats(std::string_view body) {
  thread_local engine::JsonReader reader;
  StatsCounters stats;
  utils::Error err;
  if (auto root = reader.Parse(body)) {
    err = ReadStatsReply(*root, stats);
  } else {
    err = root.error();
  }
  reader.ReleaseIfLargerThan(kReusableReaderBytes);
  if (err) return err;
  return stats;
}

bool lacksPreviousSample(const StatsCounters& counters) { return !holdsSample(counters.precpu); }

StatsCounters withPreviousSample(StatsCounters counters,
                                 const std::optional<CpuCounters>& previous) {
  // A CPU time below the kept one: the container restarted since, and the kept sample belongs
  // to its earlier run.
  if (lacksPreviousSample(counters) && previous && sampledBefore(*previous, counters.cpu) &&
      previous->total_usage <= counters.cpu.total_usage) {
    counters.precpu = *previous;
  }
  return counters;
}

ContainerMetrics containerMetricsFrom(const StatsCounters& counters, std::string id,
                                      std::string name, HostCpuTime host) {
  ContainerMetrics record;
  record.ID = std::move(id);
  record.Name = std::move(name);
  record.CPUUsage = cpuFigure(counters.cpu, counters.precpu, host);
  record.MemoryBytes = ToDouble(counters.memory_usage);
  record.MemoryLimit = ToDouble(counters.memory_limit);
  record.MemoryUsage = (record.MemoryBytes / record.MemoryLimit) * 100.0;
  // cgroup v2 has no "cache"; its page cache is "file".
  record.MemoryCache =
      ToDouble(counters.memory_cache_given ? counters.memory_cache : counters.memory_file);
  for (const auto& [interface, c] : counters.networks) {
    record.NetworkStats.insert_or_assign(interface, NetworkStatsFrom(c));
  }
  return record;
}

std::optional<StatsCounters> decodeContainerStatsOrLog(std::string_view body, std::string_view id) {
  utils::Result<StatsCounters> counters = decodeContainerStats(body);
  if (!counters) {
    ErrorLog().Printf("Error decoding stats for container %s: %v", id, counters.error());
    return std::nullopt;
  }
  return std::move(*counters);
}

std::optional<ContainerMetrics> parseContainerStats(std::string_view body, std::string_view id,
                                                    std::string_view name) {
  std::optional<StatsCounters> counters = decodeContainerStatsOrLog(body, id);
  if (!counters) return std::nullopt;
  return containerMetricsFrom(*counters, std::string(id), std::string(name));
}

}  // namespace metrics
