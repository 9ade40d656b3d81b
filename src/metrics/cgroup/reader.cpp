#include "metrics/cgroup/reader.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <initializer_list>
#include <string_view>

#include "metrics/cgroup/cgroup_paths.h"
#include "pkg/utils/errno_text.h"

namespace metrics::cgroup {

namespace {

constexpr uint64_t kNsPerMicrosecond = 1000;
constexpr uint64_t kNsPerSecond = 1'000'000'000;

bool IsDirectory(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// `root` joined with a cgroup path the kernel wrote ("/" for the hierarchy's own root).
std::string Joined(std::string_view root, std::string_view path) {
  std::string joined(root);
  if (path != "/") joined += path;
  return joined;
}

// The directory of v1 controller `controller`: its own mount point (or the link to a shared
// one, "cpuacct" -> "cpu,cpuacct"), else the mount point named after every controller of the
// hierarchy; "" when the process has no such v1 hierarchy.
std::string V1Directory(const Roots& roots, const CgroupPaths& paths, std::string_view controller) {
  const CgroupPaths::Hierarchy* hierarchy = paths.V1Holding(controller);
  if (!hierarchy) return {};
  for (std::string_view mount : {controller, std::string_view(hierarchy->controllers)}) {
    std::string dir = Joined(roots.cgroup + "/" + std::string(mount), hierarchy->path);
    if (IsDirectory(dir)) return dir;
  }
  return {};
}

// The v2 directory: at the root of a host with only cgroup v2, in "unified" on a hybrid one.
std::string V2Directory(const Roots& roots, const CgroupPaths& paths) {
  if (!paths.v2) return {};
  std::string dir = Joined(paths.v1.empty() ? roots.cgroup : roots.cgroup + "/unified", *paths.v2);
  return IsDirectory(dir) ? dir : std::string();
}

// True when the process's CPU or memory counters would be read from its parent's cgroup.
bool SharesParentCgroup(const CgroupPaths& own, const CgroupPaths& parent) {
  for (std::string_view controller : {"cpuacct", "memory"}) {
    const CgroupPaths::Hierarchy* mine = own.V1Holding(controller);
    const CgroupPaths::Hierarchy* theirs = parent.V1Holding(controller);
    if (mine && theirs && mine->path == theirs->path) return true;
    if (!mine && own.v2 && parent.v2 && *own.v2 == *parent.v2) return true;
  }
  return false;
}

// Reads the files of one Location into one buffer, naming the path in every error.
class FileReads {
 public:
  // `kept` (may be null) holds the descriptors of the files read before.
  explicit FileReads(KeptFiles* kept = nullptr) : kept_(kept) {}

  // The text of `name` in `dir`.
  utils::Result<std::string_view> Text(const std::string& dir, std::string_view name) {
    path_.assign(dir).append("/").append(name);
    utils::Error err = kept_ ? kept_->Read(path_, buffer_, first_) : ReadSmallFile(path_, buffer_);
    first_ = false;
    if (err) return err;
    return std::string_view(buffer_);
  }

  // `parse` of the file's text, the error naming the file.
  template <class Parse>
  auto Parsed(const std::string& dir, std::string_view name, Parse&& parse)
      -> decltype(parse(std::string_view())) {
    utils::Result<std::string_view> text = Text(dir, name);
    if (!text) return text.error();
    auto parsed = parse(*text);
    if (!parsed) return utils::Error(path_ + ": " + parsed.error().message());
    return parsed;
  }

  // The same for a file of the groups: nothing when the directory or the file is missing or
  // the file cannot be parsed, so that it cannot cost the container its other figures.
  template <class Parse>
  auto Optional(const std::string& dir, std::string_view name, Parse&& parse)
      -> std::optional<std::decay_t<decltype(*parse(std::string_view()))>> {
    if (dir.empty()) return std::nullopt;
    auto parsed = Parsed(dir, name, parse);
    if (!parsed) return std::nullopt;
    return std::move(*parsed);
  }

 private:
  KeptFiles* kept_;
  bool first_ = true;
  std::string path_;
  std::string buffer_;
};

utils::Result<uint64_t> CounterFile(std::string_view text) { return ParseCounterFile(text); }
utils::Result<uint64_t> LimitFile(std::string_view text) { return ParseLimitFile(text); }

// The counter of line `key`, failing where the file has none (memory.oom_control of kernels
// before 4.13 has no "oom_kill").
auto KeyedCounterOf(std::string_view key) {
  return [key](std::string_view text) -> utils::Result<uint64_t> {
    utils::Result<std::optional<uint64_t>> value = CounterOfKey(text, key);
    if (!value) return value.error();
    if (!*value) return utils::Error("no " + std::string(key));
    return **value;
  };
}

utils::Error ReadMemoryStat(std::string_view text, KernelCounters& out) {
  return ForEachKeyedCounter(text, [&](std::string_view key, uint64_t value) {
    std::optional<uint64_t>* field = key == "cache"                 ? &out.cache
                                     : key == "file"                ? &out.file
                                     : key == "inactive_file"       ? &out.inactive_file
                                     : key == "total_inactive_file" ? &out.total_inactive_file
                                     : key == "anon"                ? &out.anon
                                     : key == "total_rss"           ? &out.total_rss
                                                                    : nullptr;
    if (field) *field = value;
  });
}

// A counter of a keyed file and where it goes, times `scale` (the file's unit in ns).
struct KeyField {
  std::string_view key;
  uint64_t* field;
  uint64_t scale = 1;
};

// Fills `fields` from the keyed file `name` of `dir`, in one read; on an error every field is 0.
// Fails when the file cannot be read or parsed, or lacks the first key.
utils::Error ReadKeys(FileReads& files, const std::string& dir, std::string_view name,
                      std::initializer_list<KeyField> fields) {
  for (const KeyField& f : fields) *f.field = 0;
  if (dir.empty()) return utils::Error("no cgroup directory for " + std::string(name));
  bool first_given = false;
  utils::Result<bool> read = files.Parsed(dir, name, [&](std::string_view text) {
    utils::Error err = ForEachKeyedCounter(text, [&](std::string_view key, uint64_t value) {
      for (const KeyField& f : fields) {
        if (f.key != key) continue;
        *f.field = value * f.scale;
        first_given |= &f == fields.begin();
      }
    });
    if (!err && !first_given) err = utils::Error("no " + std::string(fields.begin()->key));
    return err ? utils::Result<bool>(err) : utils::Result<bool>(true);
  });
  if (!read) {
    for (const KeyField& f : fields) *f.field = 0;
    return read.error();
  }
  return {};
}

// cgroup v1: cpuacct for the CPU time (cpuacct.stat in ticks), cpu for the throttling.
utils::Error ReadCpuV1(const Location& where, uint64_t ticks_per_second, const Wanted& wanted,
                       FileReads& files, KernelCounters& out) {
  utils::Result<uint64_t> usage = files.Parsed(where.cpuacct_v1, "cpuacct.usage", CounterFile);
  if (!usage) return usage.error();
  out.cpu_ns = *usage;
  out.percpu_entries =
      files.Optional(where.cpuacct_v1, "cpuacct.usage_percpu", ParsePercpuCount).value_or(0);
  const uint64_t ns_per_tick = kNsPerSecond / ticks_per_second;
  // The groups' files: one that is missing or spoilt leaves its figures 0, as a reply would.
  if (wanted.cpu_modes) {
    (void)ReadKeys(
        files, where.cpuacct_v1, "cpuacct.stat",
        {{"user", &out.cpu_user_ns, ns_per_tick}, {"system", &out.cpu_system_ns, ns_per_tick}});
  }
  if (wanted.throttling) {
    (void)ReadKeys(files, where.cpu_v1, "cpu.stat",
                   {{"nr_periods", &out.periods},
                    {"nr_throttled", &out.throttled_periods},
                    {"throttled_time", &out.throttled_ns}});
  }
  return {};
}

// cgroup v2: one cpu.stat, in microseconds.
utils::Error ReadCpuV2(const Location& where, FileReads& files, KernelCounters& out) {
  return ReadKeys(files, where.v2, "cpu.stat",
                  {{"usage_usec", &out.cpu_ns, kNsPerMicrosecond},
                   {"user_usec", &out.cpu_user_ns, kNsPerMicrosecond},
                   {"system_usec", &out.cpu_system_ns, kNsPerMicrosecond},
                   {"nr_periods", &out.periods},
                   {"nr_throttled", &out.throttled_periods},
                   {"throttled_usec", &out.throttled_ns, kNsPerMicrosecond}});
}

utils::Error ReadMemory(const Location& where, const Wanted& wanted, FileReads& files,
                        KernelCounters& out) {
  const bool v1 = !where.memory_v1.empty();
  const std::string& dir = v1 ? where.memory_v1 : where.v2;
  utils::Result<uint64_t> usage =
      files.Parsed(dir, v1 ? "memory.usage_in_bytes" : "memory.current", CounterFile);
  if (!usage) return usage.error();
  utils::Result<uint64_t> limit =
      files.Parsed(dir, v1 ? "memory.limit_in_bytes" : "memory.max", LimitFile);
  if (!limit) return limit.error();
  out.memory_usage = *usage;
  out.memory_limit = *limit;
  utils::Result<bool> stat = files.Parsed(dir, "memory.stat", [&](std::string_view text) {
    utils::Error err = ReadMemoryStat(text, out);
    return err ? utils::Result<bool>(err) : utils::Result<bool>(true);
  });
  if (!stat) return stat.error();
  if (wanted.kernel) {
    out.oom_kills = files.Optional(dir, v1 ? "memory.oom_control" : "memory.events",
                                   KeyedCounterOf("oom_kill"));
  }
  return {};
}

void ReadGroupFiles(const Location& where, const Wanted& wanted, FileReads& files,
                    KernelCounters& out) {
  const std::string& pids = where.pids_v1.empty() ? where.v2 : where.pids_v1;
  if (wanted.pids) {
    out.pids = files.Optional(pids, "pids.current", CounterFile);
    out.pids_limit = files.Optional(pids, "pids.max", LimitFile);
  }
  if (wanted.io) {
    out.io = where.blkio_v1.empty()
                 ? files.Optional(where.v2, "io.stat", ParseIoStat)
                 : files.Optional(where.blkio_v1, "blkio.throttle.io_service_bytes_recursive",
                                  ParseBlkioBytes);
  }
  if (wanted.kernel) {
    out.cpu_pressure = files.Optional(where.v2, "cpu.pressure", ParsePressure);
    out.memory_pressure = files.Optional(where.v2, "memory.pressure", ParsePressure);
    out.io_pressure = files.Optional(where.v2, "io.pressure", ParsePressure);
  }
}

uint64_t SystemTicksPerSecond() {
  const long ticks = ::sysconf(_SC_CLK_TCK);
  return ticks > 0 ? static_cast<uint64_t>(ticks) : 100;
}

}  // namespace

utils::Error ReadSmallFile(const std::string& path, std::string& out) {
  out.clear();
  utils::Result<int> fd = OpenFile(path);
  if (!fd) return fd.error();
  utils::Error err = ReadOpenFile(*fd, path, out);
  ::close(*fd);
  return err;
}

Reader::Reader(Roots roots, uint64_t ticks_per_second)
    : roots_(std::move(roots)),
      ticks_per_second_(ticks_per_second ? ticks_per_second : SystemTicksPerSecond()) {}

utils::Result<ProcessStat> Reader::Process(uint64_t pid, KeptFiles* kept) const {
  FileReads files(kept);
  return files.Parsed(roots_.proc + "/" + std::to_string(pid), "stat", ParseProcessStat);
}

utils::Result<Location> Reader::Locate(uint64_t pid) const {
  FileReads files;
  const std::string dir = roots_.proc + "/" + std::to_string(pid);
  utils::Result<ProcessStat> process = files.Parsed(dir, "stat", ParseProcessStat);
  if (!process) return process.error();
  utils::Result<CgroupPaths> paths = files.Parsed(dir, "cgroup", ParseCgroupPaths);
  if (!paths) return paths.error();
  if (process->parent != 0) {
    utils::Result<CgroupPaths> parent = files.Parsed(
        roots_.proc + "/" + std::to_string(process->parent), "cgroup", ParseCgroupPaths);
    if (!parent) return parent.error();
    if (SharesParentCgroup(*paths, *parent)) {
      return utils::Error("process " + std::to_string(pid) +
                          " has no cgroup of its own: it shares that of its parent");
    }
  }
  Location where;
  where.pid = pid;
  where.start_ticks = process->start_ticks;
  where.cpuacct_v1 = V1Directory(roots_, *paths, "cpuacct");
  where.cpu_v1 = V1Directory(roots_, *paths, "cpu");
  where.memory_v1 = V1Directory(roots_, *paths, "memory");
  where.pids_v1 = V1Directory(roots_, *paths, "pids");
  where.blkio_v1 = V1Directory(roots_, *paths, "blkio");
  where.v2 = V2Directory(roots_, *paths);
  const bool cpu_found =
      !where.cpuacct_v1.empty() || (!paths->V1Holding("cpuacct") && !where.v2.empty());
  const bool memory_found =
      !where.memory_v1.empty() || (!paths->V1Holding("memory") && !where.v2.empty());
  if (!cpu_found || !memory_found) {
    return utils::Error("no cgroup directory of process " + std::to_string(pid) + " under " +
                        roots_.cgroup);
  }
  return where;
}

utils::Result<KernelCounters> Reader::Read(const Location& where, const Wanted& wanted,
                                           KeptFiles* kept) const {
  FileReads files(kept);
  KernelCounters out;
  utils::Error err = where.cpuacct_v1.empty()
                         ? ReadCpuV2(where, files, out)
                         : ReadCpuV1(where, ticks_per_second_, wanted, files, out);
  if (err) return err;
  if (utils::Error memory = ReadMemory(where, wanted, files, out)) return memory;
  if (wanted.interfaces) {
    utils::Result<std::vector<InterfaceCounters>> interfaces =
        files.Parsed(roots_.proc + "/" + std::to_string(where.pid) + "/net", "dev", ParseNetDev);
    if (!interfaces) return interfaces.error();
    out.interfaces = std::move(*interfaces);
  }
  ReadGroupFiles(where, wanted, files, out);
  return out;
}

utils::Result<HostCounters> Reader::Host() const {
  FileReads files;
  HostCounters host;
  utils::Result<HostCpu> cpu = files.Parsed(roots_.proc, "stat", [&](std::string_view text) {
    return ParseHostCpu(text, ticks_per_second_);
  });
  if (!cpu) return cpu.error();
  utils::Result<uint64_t> memory = files.Parsed(roots_.proc, "meminfo", ParseMemTotal);
  if (!memory) return memory.error();
  host.cpu = *cpu;
  host.memory_total = *memory;
  return host;
}

}  // namespace metrics::cgroup
