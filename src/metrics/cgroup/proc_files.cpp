#include "metrics/cgroup/proc_files.h"

#include <array>
#include <limits>
#include <optional>

#include "metrics/cgroup/fields.h"
#include "pkg/utils/escape.h"

namespace metrics::cgroup {

namespace {

constexpr uint64_t kNsPerSecond = 1'000'000'000;

// The counters of one interface line after its "NAME:".
std::optional<InterfaceCounters> InterfaceLine(std::string_view name, std::string_view rest) {
  std::array<uint64_t, 16> fields{};
  for (uint64_t& field : fields) {
    std::optional<uint64_t> value = ParseUnsigned(NextField(rest));
    if (!value) return std::nullopt;
    field = *value;
  }
  if (!NextField(rest).empty()) return std::nullopt;
  return InterfaceCounters{std::string(name), fields[0], fields[1],  fields[2], fields[3],
                           fields[8],         fields[9], fields[10], fields[11]};
}

}  // namespace

utils::Result<std::vector<InterfaceCounters>> ParseNetDev(std::string_view text) {
  std::vector<InterfaceCounters> interfaces;
  NextLine(text);
  NextLine(text);
  utils::Error err = EachLineOf(text, "an interface and its counters", [&](std::string_view line) {
    // An interface name holds neither blanks nor colons, so the first colon ends it.
    const size_t colon = line.find(':');
    std::string_view before = line.substr(0, colon);
    const std::string_view name = NextField(before);
    std::optional<InterfaceCounters> counters;
    if (colon != std::string_view::npos && !name.empty() && NextField(before).empty()) {
      counters = InterfaceLine(name, line.substr(colon + 1));
    }
    if (!counters) return false;
    if (name != "lo") interfaces.push_back(std::move(*counters));
    return true;
  });
  if (err) return err;
  return interfaces;
}

utils::Result<ProcessStat> ParseProcessStat(std::string_view text) {
  // "PID (COMM) STATE PPID ...": COMM may hold blanks and parentheses, the last ')' ends it.
  const size_t close = text.rfind(')');
  if (close == std::string_view::npos) return NotA("a process's stat", text);
  std::string_view rest = text.substr(close + 1);
  ProcessStat stat;
  // Fields 3 (state) to 22 (starttime).
  for (int field = 3; field <= 22; ++field) {
    const std::string_view value = NextField(rest);
    if (value.empty()) return NotA("a process's stat", text);
    if (field == 3) continue;
    std::optional<uint64_t> number = ParseUnsigned(value);
    if (field == 4 || field == 22) {
      if (!number) return NotA("a process's stat", text);
      (field == 4 ? stat.parent : stat.start_ticks) = *number;
    }
  }
  return stat;
}

utils::Result<HostCpu> ParseHostCpu(std::string_view text, uint64_t ticks_per_second) {
  HostCpu host;
  std::optional<unsigned __int128> ticks;
  utils::Error err;
  ForEachLine(text, [&](std::string_view line) {
    std::string_view rest = line;
    const std::string_view name = NextField(rest);
    if (!name.starts_with("cpu")) return true;
    if (name != "cpu") {
      host.online_cpus += ParseUnsigned(name.substr(3)).has_value();
      return true;
    }
    unsigned __int128 sum = 0;
    for (int i = 0; i < 7; ++i) {
      std::optional<uint64_t> value = ParseUnsigned(NextField(rest));
      if (!value) {
        err = NotA("the host's CPU line", line);
        return false;
      }
      sum += *value;
    }
    ticks = sum;
    return true;
  });
  if (err) return err;
  if (!ticks || ticks_per_second == 0) return NotA("the host's CPU times", text);
  // In 128 bits: ticks times 10^9 leaves 64 bits after a few months of a many-CPU host.
  const unsigned __int128 ns = *ticks * kNsPerSecond / ticks_per_second;
  if (ns > std::numeric_limits<uint64_t>::max()) return NotA("the host's CPU times", text);
  host.system_ns = static_cast<uint64_t>(ns);
  return host;
}

utils::Result<uint64_t> ParseMemTotal(std::string_view text) {
  std::optional<uint64_t> bytes;
  ForEachLine(text, [&](std::string_view line) {
    std::string_view rest = line;
    if (NextField(rest) != "MemTotal:") return true;
    std::optional<uint64_t> kib = ParseUnsigned(NextField(rest));
    if (kib && NextField(rest) == "kB" && *kib <= std::numeric_limits<uint64_t>::max() / 1024) {
      bytes = *kib * 1024;
    }
    return false;
  });
  if (!bytes) return NotA("a memory total", text);
  return *bytes;
}

}  // namespace metrics::cgroup
