#include "tools/engine-sim/containers.h"

#include <array>
#include <charconv>
#include <cmath>
#include <ctime>
#include <string_view>

namespace enginesim {
namespace {

constexpr std::uint64_t kNsPerSecond = 1'000'000'000;
constexpr std::uint64_t kSystemCpuAtStart = 4'660'000'000'000;  // about 39 minutes of uptime
constexpr std::uint64_t kSystemBusyAtStart = 440'900'000'000;
constexpr std::uint64_t kPage = 4096;
constexpr std::string_view kImageId =
    "sha256:db4fbd5ed1fbd4850f94f6d6548c424950b6fdc03ac91bca8d5a558bacbcd783";

std::uint64_t SplitMix64(std::uint64_t x) {
  x += 0x9e3779b97f4a7c15ULL;
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
  return x ^ (x >> 31);
}

void AppendHex64(std::string& out, std::uint64_t v) {
  static constexpr char kDigits[] = "0123456789abcdef";
  for (int shift = 60; shift >= 0; shift -= 4) out.push_back(kDigits[(v >> shift) & 0xf]);
}

std::string ContainerId(int index, std::uint64_t generation) {
  std::string id;
  id.reserve(64);
  for (std::uint64_t part = 0; part < 4; ++part) {
    AppendHex64(id, SplitMix64((generation << 40) ^ (std::uint64_t(index) << 2) ^ part));
  }
  return id;
}

// Appends JSON pieces without a DOM: the bodies are flat templates filled with numbers.
class JsonOut {
 public:
  explicit JsonOut(std::string& out) : out_(out) {}
  JsonOut& Raw(std::string_view s) {
    out_.append(s);
    return *this;
  }
  JsonOut& Num(std::uint64_t v) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out_.append(buf, std::size_t(r.ptr - buf));
    return *this;
  }
  JsonOut& SignedNum(std::int64_t v) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out_.append(buf, std::size_t(r.ptr - buf));
    return *this;
  }
  // Our own texts never need escaping.
  JsonOut& Str(std::string_view s) {
    out_.push_back('"');
    out_.append(s);
    out_.push_back('"');
    return *this;
  }
  // "key":value for a number.
  JsonOut& Field(std::string_view key, std::uint64_t v) {
    out_.push_back('"');
    out_.append(key);
    out_.append("\":");
    return Num(v);
  }

 private:
  std::string& out_;
};

// Container i uses between 1 % and 10 % of one CPU, varying a little from sample to sample;
// with a rate, every container uses exactly that much.
std::uint64_t CpuTimeAt(int index, std::uint64_t tick, CpuRate rate_per_tick) {
  if (rate_per_tick) return 50'000'000 + tick * *rate_per_tick;
  const std::uint64_t rate = std::uint64_t(index % 10 + 1) * 10'000'000;  // ns per second
  std::uint64_t total = 50'000'000 + std::uint64_t(index) * 1'234'567;
  // The sum of rate * (1 + (t mod 5) / 10) over the ticks 1..tick.
  const std::uint64_t cycles = tick / 5;
  total += cycles * (rate * 5 + rate * 10 / 10);  // 0.0+0.1+0.2+0.3+0.4 = 1.0 per cycle
  for (std::uint64_t t = cycles * 5 + 1; t <= tick; ++t) total += rate + rate * (t % 5) / 10;
  return total;
}

std::uint64_t MemoryLimitOf(int index) {
  if (index % 4 == 3) return kHostMemory;
  return (std::uint64_t(64) << 20) << (index % 3);
}

InterfaceCounters InterfaceAt(int index, std::uint64_t tick, int nic) {
  const std::uint64_t i = std::uint64_t(index);
  const std::uint64_t scale = nic == 0 ? 1 : 4;
  InterfaceCounters n;
  n.rx_bytes = (1566 + tick * (1200 + 37 * i)) / scale;
  n.rx_packets = (21 + tick * (12 + i % 5)) / scale;
  n.rx_errors = 0;
  n.rx_dropped = tick / 600;
  n.tx_bytes = nic == 0 ? 756 + tick * (600 + 13 * i) : 0;
  n.tx_packets = nic == 0 ? 10 + tick * (6 + i % 3) : 0;
  n.tx_errors = 0;
  n.tx_dropped = 0;
  return n;
}

void AppendThrottling(JsonOut& j) {
  j.Raw("\"throttling_data\":{\"periods\":0,\"throttled_periods\":0,\"throttled_time\":0}");
}

void AppendCpuStats(JsonOut& j, const CounterSample& s, Style style, int cgroup) {
  j.Raw("{\"cpu_usage\":{").Field("total_usage", s.total_usage).Raw(",");
  if (cgroup != 2) {
    j.Raw("\"percpu_usage\":[").Num(s.percpu[0]).Raw(",").Num(s.percpu[1]).Raw("],");
  }
  j.Field("usage_in_kernelmode", s.kernel_mode).Raw(",").Field("usage_in_usermode", s.user_mode);
  // podman counts only the host's non-idle time, where Docker counts all of it.
  const std::uint64_t system = style == Style::kPodman ? s.system_busy_usage : s.system_cpu_usage;
  j.Raw("},").Field("system_cpu_usage", system).Raw(",\"online_cpus\":2,");
  if (style == Style::kPodman) j.Raw("\"cpu\":0,");
  AppendThrottling(j);
  j.Raw("}");
}

void AppendEmptyCpuStats(JsonOut& j, Style style) {
  j.Raw("{\"cpu_usage\":{\"total_usage\":0,\"usage_in_kernelmode\":0,\"usage_in_usermode\":0},");
  if (style == Style::kPodman) j.Raw("\"cpu\":0,");
  AppendThrottling(j);
  j.Raw("}");
}

// The cgroup v1 statistics Docker copies into memory_stats.stats.
void AppendCgroupMemoryStats(JsonOut& j, const CounterSample& s, std::uint64_t tick) {
  const std::uint64_t rss = s.memory_usage - s.memory_cache;
  const std::uint64_t faults = 1900 + tick * 3;
  const auto both = [&](std::string_view key, std::uint64_t v) {
    j.Raw("\"").Raw(key).Raw("\":").Num(v).Raw(",\"total_").Raw(key).Raw("\":").Num(v).Raw(",");
  };
  j.Raw("{").Field("hierarchical_memory_limit", s.memory_limit).Raw(",");
  j.Field("hierarchical_memsw_limit", s.memory_limit * 2).Raw(",");
  both("active_anon", rss / 2 / kPage * kPage);
  both("active_file", s.memory_cache / 2 / kPage * kPage);
  both("cache", s.memory_cache);
  both("dirty", 0);
  both("inactive_anon", rss - rss / 2 / kPage * kPage);
  both("inactive_file", s.memory_cache - s.memory_cache / 2 / kPage * kPage);
  both("mapped_file", s.memory_cache / 8 / kPage * kPage);
  both("pgfault", faults);
  both("pgmajfault", 0);
  both("pgpgin", faults * 3 / 4);
  both("pgpgout", faults * 3 / 4 - 13);
  both("rss", rss);
  both("rss_huge", 0);
  both("unevictable", 0);
  j.Field("writeback", 0).Raw(",").Field("total_writeback", 0).Raw("}");
}

// The cgroup v2 statistics Docker copies into memory_stats.stats: the page cache is "file".
void AppendCgroup2MemoryStats(JsonOut& j, const CounterSample& s, std::uint64_t tick) {
  const std::uint64_t anon = s.memory_usage - s.memory_cache;
  const std::uint64_t faults = 1900 + tick * 3;
  const auto field = [&](std::string_view key, std::uint64_t v, bool last = false) {
    j.Field(key, v).Raw(last ? "}" : ",");
  };
  j.Raw("{");
  field("active_anon", anon / 2 / kPage * kPage);
  field("active_file", s.memory_cache / 2 / kPage * kPage);
  field("anon", anon);
  field("anon_thp", 0);
  field("file", s.memory_cache);
  field("file_dirty", 0);
  field("file_mapped", s.memory_cache / 8 / kPage * kPage);
  field("file_writeback", 0);
  field("inactive_anon", anon - anon / 2 / kPage * kPage);
  field("inactive_file", s.memory_cache - s.memory_cache / 2 / kPage * kPage);
  field("kernel_stack", 16384);
  field("pgactivate", 0);
  field("pgdeactivate", 0);
  field("pgfault", faults);
  field("pglazyfree", 0);
  field("pglazyfreed", 0);
  field("pgmajfault", 0);
  field("pgrefill", 0);
  field("pgscan", 0);
  field("pgsteal", 0);
  field("shmem", 0);
  field("slab", 98304);
  field("slab_reclaimable", 49152);
  field("slab_unreclaimable", 49152);
  field("sock", 0);
  field("thp_collapse_alloc", 0);
  field("thp_fault_alloc", 0);
  field("unevictable", 0);
  field("workingset_activate", 0);
  field("workingset_nodereclaim", 0);
  field("workingset_refault", 0, true);
}

void AppendDockerMemoryStats(JsonOut& j, const CounterSample& s, std::uint64_t tick, int cgroup) {
  j.Raw("{").Field("usage", s.memory_usage);
  if (cgroup == 2) {
    j.Raw(",\"stats\":");
    AppendCgroup2MemoryStats(j, s, tick);
  } else {
    j.Raw(",").Field("max_usage", s.memory_max_usage).Raw(",\"stats\":");
    AppendCgroupMemoryStats(j, s, tick);
  }
  j.Raw(",").Field("limit", s.memory_limit).Raw("}");
}

void AppendInterface(JsonOut& j, std::string_view name, const InterfaceCounters& n) {
  j.Str(name).Raw(":{").Field("rx_bytes", n.rx_bytes).Raw(",").Field("rx_packets", n.rx_packets);
  j.Raw(",").Field("rx_errors", n.rx_errors).Raw(",").Field("rx_dropped", n.rx_dropped);
  j.Raw(",").Field("tx_bytes", n.tx_bytes).Raw(",").Field("tx_packets", n.tx_packets);
  j.Raw(",").Field("tx_errors", n.tx_errors).Raw(",").Field("tx_dropped", n.tx_dropped).Raw("}");
}

void AppendDockerNetworks(JsonOut& j, const CounterSample& s, int interfaces,
                          std::size_t name_bytes) {
  if (interfaces <= 0) return;
  j.Raw(",\"networks\":{");
  for (int nic = 0; nic < interfaces; ++nic) {
    if (nic > 0) j.Raw(",");
    std::string name = "eth" + std::to_string(nic);
    if (name.size() < name_bytes) name.resize(name_bytes, 'x');
    AppendInterface(j, name, s.interfaces[nic % 2]);
  }
  j.Raw("}");
}

// podman sums every interface into one "network" entry with bytes only.
void AppendPodmanNetworks(JsonOut& j, const CounterSample& s, int interfaces) {
  InterfaceCounters sum;
  for (int nic = 0; nic < interfaces && nic < 2; ++nic) {
    sum.rx_bytes += s.interfaces[nic].rx_bytes;
    sum.tx_bytes += s.interfaces[nic].tx_bytes;
  }
  j.Raw(",\"networks\":{");
  AppendInterface(j, "network", sum);
  j.Raw("}");
}

constexpr std::string_view kDockerBlkio =
    "{\"io_service_bytes_recursive\":[],\"io_serviced_recursive\":[],\"io_queue_recursive\":[],"
    "\"io_service_time_recursive\":[],\"io_wait_time_recursive\":[],\"io_merged_recursive\":[],"
    "\"io_time_recursive\":[],\"sectors_recursive\":[]}";
constexpr std::string_view kPodmanBlkio =
    "{\"io_service_bytes_recursive\":[],\"io_serviced_recursive\":null,\"io_queue_recursive\":"
    "null,\"io_service_time_recursive\":null,\"io_wait_time_recursive\":null,"
    "\"io_merged_recursive\":null,\"io_time_recursive\":null,\"sectors_recursive\":null}";
constexpr std::string_view kZeroTime = "0001-01-01T00:00:00Z";

constexpr std::string_view kBridgeNetworkId =
    "32a80eff02f25f7a09e7237187c8a2edb9f15540ce012beb08fbf542f9ff8153";

// The members both engines begin a list entry with.
void AppendListEntryStart(JsonOut& j, const SyntheticContainer& c, std::string_view image,
                          std::int64_t now_s) {
  j.Raw("{\"Id\":").Str(c.id).Raw(",\"Names\":[").Str(c.name).Raw("]");
  j.Raw(",\"Image\":").Str(image).Raw(",\"ImageID\":").Str(kImageId);
  j.Raw(",\"Command\":\"sleep 2147483647\",\"Created\":").SignedNum(c.created);
  j.Raw(",\"Ports\":[],\"Labels\":{},\"State\":\"running\",\"Status\":\"Up ");
  j.SignedNum((now_s - c.created) / 60 + 1).Raw(" minutes\"");
}

void AppendDockerListEntry(JsonOut& j, const SyntheticContainer& c, std::int64_t now_s) {
  AppendListEntryStart(j, c, "busybox:latest", now_s);
  j.Raw(",\"HostConfig\":{\"NetworkMode\":\"default\"},\"NetworkSettings\":{\"Networks\":{");
  j.Raw("\"bridge\":{\"IPAMConfig\":null,\"Links\":null,\"Aliases\":null,\"NetworkID\":");
  j.Str(kBridgeNetworkId).Raw(",\"EndpointID\":\"\",\"Gateway\":");
  j.Raw("\"172.17.0.1\",\"IPAddress\":\"172.17.").Num(2 + c.index / 250).Raw(".");
  j.Num(2 + c.index % 250).Raw("\",\"IPPrefixLen\":16,\"IPv6Gateway\":\"\",");
  j.Raw("\"GlobalIPv6Address\":\"\",\"GlobalIPv6PrefixLen\":0,\"MacAddress\":\"\",");
  j.Raw("\"DriverOpts\":null}}},\"Mounts\":[]}");
}

void AppendPodmanListEntry(JsonOut& j, const SyntheticContainer& c, std::int64_t now_s) {
  AppendListEntryStart(j, c, "docker.io/library/busybox:latest", now_s);
  j.Raw(",\"NetworkSettings\":{\"Networks\":null},\"Mounts\":[],\"Name\":\"\",\"Config\":null,");
  j.Raw("\"NetworkingConfig\":null,\"Platform\":null,\"AdjustCPUShares\":false}");
}

}  // namespace

std::vector<SyntheticContainer> MakeContainers(int n, std::uint64_t generation) {
  std::vector<SyntheticContainer> out;
  out.reserve(n > 0 ? std::size_t(n) : 0);
  const std::int64_t now =
      std::chrono::duration_cast<std::chrono::seconds>(WallClock::now().time_since_epoch()).count();
  for (int i = 0; i < n; ++i) {
    // Docker lists the newest first: the first container started last.
    out.push_back({i, ContainerId(i, generation), "/sim-" + std::to_string(i + 1), now - 600 - i});
  }
  return out;
}

std::uint64_t CpuRateOfPercent(double percent) {
  return static_cast<std::uint64_t>(std::llround(percent * double(kNsPerSecond) / 100));
}

CounterSample SampleAt(const SyntheticContainer& c, std::uint64_t tick, CpuRate cpu_rate) {
  CounterSample s;
  const int i = c.index;
  s.total_usage = CpuTimeAt(i, tick, cpu_rate);
  s.percpu[0] = s.total_usage / 100 * 55;
  s.percpu[1] = s.total_usage - s.percpu[0];
  s.kernel_mode = s.total_usage / 3 / 10'000'000 * 10'000'000;
  s.user_mode = s.total_usage / 2 / 10'000'000 * 10'000'000;
  s.system_cpu_usage =
      kSystemCpuAtStart + std::uint64_t(i) * 7'000'000 + tick * kCpus * kNsPerSecond;
  s.system_busy_usage =
      kSystemBusyAtStart + std::uint64_t(i) * 3'000'000 + tick * kHostBusyPerSample;
  s.memory_limit = MemoryLimitOf(i);
  const std::uint64_t base = (std::uint64_t(i % 50) + 2) * 256 * kPage;
  s.memory_usage = base + ((tick * 13 + std::uint64_t(i)) % 32) * 8 * kPage;
  s.memory_max_usage = base + 40 * 8 * kPage;
  s.memory_cache = s.memory_usage / 4 / kPage * kPage;
  s.interfaces[0] = InterfaceAt(i, tick, 0);
  s.interfaces[1] = InterfaceAt(i, tick, 1);
  return s;
}

WallClock::time_point SampleTime(WallClock::time_point start, std::uint64_t tick) {
  return start + std::chrono::seconds(tick);
}

std::string Rfc3339Nano(WallClock::time_point t) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch());
  const std::time_t secs = std::time_t(ns.count() / 1'000'000'000);
  long frac = long(ns.count() % 1'000'000'000);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char buf[64];
  std::size_t len = std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  std::string out(buf, len);
  if (frac > 0) {
    char digits[10];
    for (int d = 8; d >= 0; --d, frac /= 10) digits[d] = char('0' + frac % 10);
    int used = 9;
    while (digits[used - 1] == '0') --used;
    out.push_back('.');
    out.append(digits, std::size_t(used));
  }
  out.push_back('Z');
  return out;
}

void AppendStatsBody(std::string& out, const SyntheticContainer& c, std::uint64_t tick,
                     const StatsShape& shape, WallClock::time_point now, const HostTraits& host) {
  const bool podman = shape.style == Style::kPodman;
  const bool previous_empty = podman || shape.one_shot || tick == 0;
  const int cgroup = podman ? 1 : host.cgroup;
  const CounterSample s = SampleAt(c, tick, host.cpu_rate);
  const bool named = !(shape.one_shot && shape.one_shot_unnamed);
  JsonOut j(out);
  j.Raw("{\"read\":").Str(Rfc3339Nano(now)).Raw(",\"preread\":");
  if (previous_empty) {
    j.Str(kZeroTime);
  } else {
    j.Str(Rfc3339Nano(now - std::chrono::seconds(1)));
  }
  j.Raw(",\"pids_stats\":{\"current\":1},\"blkio_stats\":")
      .Raw(podman ? kPodmanBlkio : kDockerBlkio);
  j.Raw(",\"num_procs\":0,\"storage_stats\":{},\"cpu_stats\":");
  AppendCpuStats(j, s, shape.style, cgroup);
  j.Raw(",\"precpu_stats\":");
  if (previous_empty) {
    AppendEmptyCpuStats(j, shape.style);
  } else {
    AppendCpuStats(j, SampleAt(c, tick - 1, host.cpu_rate), shape.style, cgroup);
  }
  j.Raw(",\"memory_stats\":");
  if (podman) {
    j.Raw("{").Field("usage", s.memory_usage).Raw(",").Field("limit", s.memory_limit).Raw("}");
    j.Raw(",\"name\":").Str(std::string_view(c.name).substr(1)).Raw(",\"Id\":").Str(c.id);
    AppendPodmanNetworks(j, s, shape.interfaces);
  } else {
    AppendDockerMemoryStats(j, s, tick, cgroup);
    if (named) j.Raw(",\"name\":").Str(c.name).Raw(",\"id\":").Str(c.id);
    AppendDockerNetworks(j, s, shape.interfaces, shape.interface_name_bytes);
  }
  j.Raw("}\n");
}

void AppendListBody(std::string& out, std::span<const SyntheticContainer> containers, Style style,
                    WallClock::time_point now) {
  const std::int64_t now_s =
      std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  JsonOut j(out);
  j.Raw("[");
  for (std::size_t k = 0; k < containers.size(); ++k) {
    if (k > 0) j.Raw(",");
    if (style == Style::kPodman) {
      AppendPodmanListEntry(j, containers[k], now_s);
    } else {
      AppendDockerListEntry(j, containers[k], now_s);
    }
  }
  j.Raw("]\n");
}

std::int64_t PidOf(int index) { return 1000 + index; }

InspectTraits InspectTraitsOf(const SyntheticContainer& c) {
  static constexpr const char* kHealth[] = {"", "healthy", "unhealthy", "starting"};
  InspectTraits t;
  t.restarts = c.index % 3;
  t.oom_killed = c.index % 5 == 4;
  t.health = kHealth[c.index % 4];
  if (c.index % 3 == 0) t.nano_cpus = 500000000;
  if (c.index % 3 == 1) {
    t.cpu_quota = 150000;
    t.cpu_period = 100000;
  }
  t.started =
      WallClock::time_point(std::chrono::seconds(c.created)) + std::chrono::milliseconds(5250);
  return t;
}

void AppendInspectBody(std::string& out, const SyntheticContainer& c, Style style) {
  const InspectTraits t = InspectTraitsOf(c);
  JsonOut j(out);
  j.Raw("{\"Id\":").Str(c.id).Raw(",\"Created\":");
  j.Str(Rfc3339Nano(WallClock::time_point(std::chrono::seconds(c.created))));
  j.Raw(",\"Path\":\"sleep\",\"Args\":[\"2147483647\"],\"State\":{\"Status\":\"running\",");
  j.Raw("\"Running\":true,\"Paused\":false,\"Restarting\":false,\"OOMKilled\":");
  j.Raw(t.oom_killed ? "true" : "false").Raw(",\"Dead\":false,\"Pid\":").Num(PidOf(c.index));
  j.Raw(",\"ExitCode\":0,\"Error\":\"\",\"StartedAt\":").Str(Rfc3339Nano(t.started));
  j.Raw(",\"FinishedAt\":\"0001-01-01T00:00:00Z\"");
  if (!t.health.empty()) {
    j.Raw(",\"Health\":{\"Status\":").Str(t.health).Raw(",\"FailingStreak\":");
    j.Num(t.health == "unhealthy" ? 3 : 0).Raw(",\"Log\":[]}");
  }
  j.Raw("},\"Image\":").Str(kImageId).Raw(",\"Name\":").Str(c.name);
  j.Raw(",\"RestartCount\":").Num(std::uint64_t(t.restarts));
  j.Raw(",\"Driver\":").Str(style == Style::kPodman ? "overlay" : "overlay2");
  j.Raw(",\"HostConfig\":{\"NanoCpus\":").SignedNum(t.nano_cpus);
  j.Raw(",\"CpuPeriod\":").SignedNum(t.cpu_period).Raw(",\"CpuQuota\":").SignedNum(t.cpu_quota);
  j.Raw(",\"Memory\":0,\"PidsLimit\":null},\"Config\":{\"Labels\":{}}}\n");
}

}  // namespace enginesim
