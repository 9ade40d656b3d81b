// Synthetic running containers and the JSON bodies an engine sends about them. Counters are a
// pure function of the container and its sample number ("tick": one simulated second per
// stats request), so tests can predict every figure and a reply is built without locks.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace enginesim {

enum class Style { kDocker, kPodman };

struct SyntheticContainer {
  int index = 0;             // position in creation order, from 0
  std::string id;            // 64 lower-case hex digits
  std::string name;          // with the engine's leading "/"
  std::int64_t created = 0;  // Unix seconds
};

// The process the inspect reply of container `index` names (State.Pid).
std::int64_t PidOf(int index);

// `n` containers; `generation` makes the ids differ from those of an earlier set.
std::vector<SyntheticContainer> MakeContainers(int n, std::uint64_t generation);

struct InterfaceCounters {
  std::uint64_t rx_bytes = 0, rx_packets = 0, rx_errors = 0, rx_dropped = 0;
  std::uint64_t tx_bytes = 0, tx_packets = 0, tx_errors = 0, tx_dropped = 0;
};

// Every counter of one sample.
struct CounterSample {
  std::uint64_t total_usage = 0;  // container CPU time, ns
  std::uint64_t percpu[2] = {0, 0};
  std::uint64_t kernel_mode = 0;
  std::uint64_t user_mode = 0;
  std::uint64_t system_cpu_usage = 0;  // host CPU time over both CPUs, ns
  // The host's CPU time outside the idle states, ns: what podman sends as "system_cpu_usage".
  std::uint64_t system_busy_usage = 0;
  std::uint64_t memory_usage = 0;
  std::uint64_t memory_max_usage = 0;
  std::uint64_t memory_cache = 0;
  std::uint64_t memory_limit = 0;
  InterfaceCounters interfaces[2];  // eth0, eth1
};

inline constexpr int kCpus = 2;
// The host's non-idle CPU time per sample: 0.35 of its 2 CPUs' 2 s, so a figure computed against
// podman's "system_cpu_usage" as if it were all of the host's time comes out 5.7 times too high.
inline constexpr std::uint64_t kHostBusyPerSample = 700'000'000;
inline constexpr std::uint64_t kHostMemory = 4110909440;  // the limit of an unlimited container

// Container CPU time per sample (one simulated second), the same for every container: nothing
// for the default pattern, where container i uses between 1 % and 10 % of one CPU.
using CpuRate = std::optional<std::uint64_t>;

// The CPU time per sample of a container that uses `percent` % of one CPU.
std::uint64_t CpuRateOfPercent(double percent);

CounterSample SampleAt(const SyntheticContainer& c, std::uint64_t tick, CpuRate cpu_rate = {});

struct StatsShape {
  Style style = Style::kDocker;
  int interfaces = 1;     // 0, 1 or 2 (podman always reports one pseudo-interface)
  bool one_shot = false;  // precpu_stats left empty
  // A one-shot reply without "name" and "id", as Docker 26 (API 1.45) sends it; Docker 20.10
  // keeps them.
  bool one_shot_unnamed = false;
  // Docker's interface names padded with "x" to this many bytes (0: eth0, eth1, ...).
  std::size_t interface_name_bytes = 0;
};

// The host under the engine.
struct HostTraits {
  // 2: Docker's reply on a cgroup v2 host, "online_cpus" but no "percpu_usage", and the v2
  // memory statistics ("anon", "file", "inactive_file", ...; no "cache"). Docker style only.
  int cgroup = 1;
  CpuRate cpu_rate{};
};

using WallClock = std::chrono::system_clock;

// When sample `tick` of a container is read: one simulated second per sample after `start`, so
// the "read" times of two samples are as far apart as their CPU counters say.
WallClock::time_point SampleTime(WallClock::time_point start, std::uint64_t tick);

// The stats reply body for sample `tick` read at `now` (its precpu_stats is sample tick - 1, read
// one second earlier), with the JSON encoder's trailing newline.
void AppendStatsBody(std::string& out, const SyntheticContainer& c, std::uint64_t tick,
                     const StatsShape& shape, WallClock::time_point now,
                     const HostTraits& host = {});

// The container list reply body, in the order given.
void AppendListBody(std::string& out, std::span<const SyntheticContainer> containers, Style style,
                    WallClock::time_point now);

// What the inspect reply tells of container `c`, a pure function of its index: restarts
// (index % 3), OOM-killed (index % 5 == 4), health check (index % 4: none, healthy,
// unhealthy, starting), CPU limit (index % 3: --cpus 0.5, a quota of 1.5 CPUs, none), and
// the start 5.25 s after its creation.
struct InspectTraits {
  int restarts = 0;
  bool oom_killed = false;
  std::string health;  // "" without a health check
  std::int64_t nano_cpus = 0, cpu_quota = 0, cpu_period = 0;
  WallClock::time_point started;
};
InspectTraits InspectTraitsOf(const SyntheticContainer& c);

// The inspect reply body (/containers/{id}/json) of the container, with the members the
// exporter reads and a few around them.
void AppendInspectBody(std::string& out, const SyntheticContainer& c, Style style);

// RFC 3339 with nanoseconds and trailing zeros dropped, as the engine writes "read".
std::string Rfc3339Nano(WallClock::time_point t);

}  // namespace enginesim
