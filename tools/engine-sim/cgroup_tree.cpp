#include "tools/engine-sim/cgroup_tree.h"

#include <filesystem>
#include <fstream>

namespace enginesim {

namespace {

namespace fs = std::filesystem;

// The process every container's runs under, as containerd's shim would.
constexpr std::int64_t kShimPid = 900;

utils::Error WriteFile(const fs::path& path, const std::string& text) {
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  if (!out) return utils::Error("cannot write " + path.string());
  return {};
}

std::string ScopeOf(const SyntheticContainer& c) {
  return "system.slice/docker-" + c.id + ".scope";
}

std::string NetDev(std::uint64_t n) {
  const std::string rx = std::to_string(1000 * n), tx = std::to_string(500 * n);
  return "Inter-|   Receive                                                |  Transmit\n"
         " face |bytes    packets errs drop fifo frame compressed multicast|bytes    packets "
         "errs drop fifo colls carrier compressed\n"
         "    lo:     280       4    0    0    0     0          0         0      280       4    "
         "0    0    0     0       0          0\n"
         "  eth0: " +
         rx + " " + std::to_string(n) + " 0 0 0 0 0 0 " + tx + " " + std::to_string(n) +
         " 0 0 0 0 0 0\n";
}

// The files of one container's cgroup and process.
utils::Error WriteContainer(const fs::path& root, const SyntheticContainer& c, std::uint64_t step) {
  const std::uint64_t n = static_cast<std::uint64_t>(c.index) + 1;
  const std::uint64_t usage = 1000 * n + 500000 * step;
  const fs::path cgroup = root / "sys/fs/cgroup" / ScopeOf(c);
  const fs::path proc = root / "proc" / std::to_string(PidOf(c.index));
  const std::pair<const char*, std::string> files[] = {
      {"cpu.stat", "usage_usec " + std::to_string(usage) + "\nuser_usec " +
                       std::to_string(usage / 2) + "\nsystem_usec " + std::to_string(usage / 2) +
                       "\nnr_periods 0\nnr_throttled 0\nthrottled_usec 0\n"},
      {"memory.current", std::to_string(n << 20) + "\n"},
      {"memory.max", "max\n"},
      {"memory.stat", "anon " + std::to_string(n << 19) + "\nfile " + std::to_string(n << 19) +
                          "\ninactive_file 4096\n"},
      {"memory.events", "low 0\nhigh 0\nmax 0\noom 0\noom_kill 0\n"},
      {"pids.current", "1\n"},
      {"pids.max", "max\n"},
      {"io.stat", "8:0 rbytes=" + std::to_string(4096 * n) + " wbytes=0 rios=1 wios=0\n"},
      {"cpu.pressure",
       "some avg10=0.00 avg60=0.00 avg300=0.00 total=0\n"
       "full avg10=0.00 avg60=0.00 avg300=0.00 total=0\n"},
  };
  for (const auto& [name, text] : files) {
    if (utils::Error err = WriteFile(cgroup / name, text)) return err;
  }
  const std::string pid = std::to_string(PidOf(c.index));
  if (utils::Error err = WriteFile(proc / "cgroup", "0::/" + ScopeOf(c) + "\n")) return err;
  if (utils::Error err = WriteFile(proc / "stat", pid + " (sleep) S " + std::to_string(kShimPid) +
                                                      " 1 1 0 -1 0 0 0 0 0 0 0 0 0 20 0 1 0 " +
                                                      std::to_string(5000 + n) + " 0 0\n")) {
    return err;
  }
  return WriteFile(proc / "net/dev", NetDev(n));
}

}  // namespace

std::string CgroupDirOf(const std::string& dir, const SyntheticContainer& container) {
  return CgroupRootOf(dir) + "/" + ScopeOf(container);
}

utils::Error WriteCgroupTree(const std::string& dir,
                             const std::vector<SyntheticContainer>& containers,
                             std::uint64_t step) {
  const fs::path root(dir);
  // Two CPUs at 100 ticks a second, 10,000 s of CPU time each before the first step; 8 GiB.
  const std::string ticks = std::to_string(1'000'000 + 100 * step);
  const std::string host = "cpu  " + std::to_string(2'000'000 + 200 * step) +
                           " 0 0 0 0 0 0 0 0 0\ncpu0 " + ticks + " 0 0 0 0 0 0 0 0 0\ncpu1 " +
                           ticks + " 0 0 0 0 0 0 0 0 0\n";
  if (utils::Error err = WriteFile(root / "proc/stat", host)) return err;
  if (utils::Error err = WriteFile(root / "proc/meminfo", "MemTotal:        8388608 kB\n")) {
    return err;
  }
  const std::string shim = "/proc/" + std::to_string(kShimPid) + "/cgroup";
  if (utils::Error err =
          WriteFile(root / shim.substr(1), "0::/system.slice/containerd.service\n")) {
    return err;
  }
  for (const SyntheticContainer& c : containers) {
    if (utils::Error err = WriteContainer(root, c, step)) return err;
  }
  return {};
}

}  // namespace enginesim
