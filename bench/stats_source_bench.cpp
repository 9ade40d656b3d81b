// What one collection pass over 1,000 containers costs the exporter with each stats source: the
// engine's API over the engine simulator (a stats request per container), and the cgroup
// files of a host generated from a recorded fixture tree (the list from the simulator, one
// inspect per container the first time it is seen, then files only). Each gives its own CPU
// time per container (the pass runs on the benchmark's thread, stats_concurrency 1, so the
// simulator's threads are not counted) and the descriptors the exporter holds once the pass
// has ended. The reader alone over the same tree is the floor of the cgroup source.
#include <benchmark/benchmark.h>
#include <time.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "cgroup_host.h"
#include "metrics/cgroup/reader.h"
#include "metrics/container_collector.h"
#include "platform/prom/metric.h"
#include "platform/prom/pass.h"
#include "tools/engine-sim/simulator.h"

namespace {

namespace fs = std::filesystem;

constexpr int kContainers = 1000;

double ThreadCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// The descriptors of this process that are not the simulator's: every one but the Unix sockets
// bound to a path (the simulator's listening socket and the ends it accepted), which
// /proc/net/unix names by inode.
int ExporterDescriptors() {
  std::map<std::string, bool> bound;  // socket inode -> has a path
  std::ifstream unix_sockets("/proc/net/unix");
  std::string line;
  std::getline(unix_sockets, line);  // the heading
  while (std::getline(unix_sockets, line)) {
    std::istringstream fields(line);
    std::string field, inode, path;
    for (int i = 0; i < 7 && fields >> field; ++i) {
    }
    fields >> inode >> path;
    bound[inode] = !path.empty();
  }
  int count = 0;
  for (const fs::directory_entry& fd : fs::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    const std::string target = fs::read_symlink(fd.path(), ec).string();
    if (ec) continue;
    if (target.rfind("socket:[", 0) == 0) {
      const std::string inode = target.substr(8, target.size() - 9);
      if (bound[inode]) continue;
    }
    ++count;
  }
  return count;
}

// The PID the simulator's inspect reply gives its container number `index` (in list order).
int PidOf(int index) { return 1000 + index; }

// A simulated engine on a Unix socket in a directory of its own, with its containers' host
// files beside it when a recorded tree is given.
class Host {
 public:
  explicit Host(const char* recorded = nullptr) {
    char dir_template[] = "/tmp/stats-source-bench-XXXXXX";
    dir_ = mkdtemp(dir_template);
    auto sim = enginesim::Simulator::StartUnix(dir_ + "/engine.sock", {.containers = kContainers});
    if (!sim.ok()) return;
    sim_ = std::move(*sim);
    if (!recorded) return;
    std::vector<bench::HostContainer> containers;
    for (const auto& c : sim_->Containers()) {
      containers.push_back({c.id, PidOf(static_cast<int>(containers.size()))});
    }
    tree_ok_ = bench::WriteCgroupHost(fs::path(BW_FIXTURES_DIR) / "cgroup" / recorded,
                                      dir_ + "/host", containers);
  }
  ~Host() {
    sim_.reset();
    fs::remove_all(dir_);
  }
  bool ok(bool with_tree) const { return sim_ && (!with_tree || tree_ok_); }
  enginesim::Simulator& engine() { return *sim_; }
  metrics::cgroup::Roots roots() const {
    return {dir_ + "/host/sys/fs/cgroup", dir_ + "/host/proc"};
  }

 private:
  std::string dir_;
  std::unique_ptr<enginesim::Simulator> sim_;
  bool tree_ok_ = false;
};

class CountingSink : public prom::Sink {
 public:
  void Send(prom::ConstMetric) override { ++samples; }
  size_t samples = 0;
};

// The figures every pass benchmark reports.
void Report(benchmark::State& state, double cpu_seconds, size_t samples, int descriptors) {
  const double passes = static_cast<double>(state.iterations());
  state.counters["own_cpu_us_per_container"] = cpu_seconds / passes / kContainers * 1e6;
  state.counters["samples"] = static_cast<double>(samples);
  state.counters["descriptors_held"] = descriptors;
}

// The reader alone over the generated host: each container located once, then its counters
// and the host's read on every pass.
void BM_CgroupReaderPass(benchmark::State& state, const char* recorded) {
  Host host(recorded);
  if (!host.ok(true)) return state.SkipWithError("no simulator or no host tree");
  metrics::cgroup::Reader reader(host.roots());
  std::vector<metrics::cgroup::Location> where;
  for (int i = 0; i < kContainers; ++i) {
    auto located = reader.Locate(static_cast<uint64_t>(PidOf(i)));
    if (!located) return state.SkipWithError(located.error().message().c_str());
    where.push_back(*located);
  }
  const int before = ExporterDescriptors();
  const double cpu_start = ThreadCpuSeconds();
  size_t read = 0;
  for (auto _ : state) {
    read = 0;
    if (reader.Host().ok()) ++read;
    for (const auto& w : where) read += reader.Read(w).ok();
  }
  Report(state, ThreadCpuSeconds() - cpu_start, read, ExporterDescriptors() - before);
}
BENCHMARK_CAPTURE(BM_CgroupReaderPass, docker_20_10_hybrid_v1, "docker-20.10")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_CgroupReaderPass, v2_systemd, "v2-systemd")->Unit(benchmark::kMillisecond);

// Collection passes over the simulator's 1,000 containers, with the API (`recorded` null) or
// with the cgroup source over the host generated from `recorded`. One pass runs before the
// timing: the API's version negotiation, and the cgroup source's inspect of every container it
// has not seen, belong to the first scrape only.
void BM_SourcePass(benchmark::State& state, const char* recorded) {
  Host host(recorded);
  if (!host.ok(recorded != nullptr)) return state.SkipWithError("no simulator or no host tree");
  const int before = ExporterDescriptors();
  auto collector = metrics::NewContainerCollector([&](const char* name) {
    return std::string(name) == "DOCKER_HOST" ? host.engine().DockerHost() : "";
  });
  if (!collector.ok()) return state.SkipWithError(collector.error().message().c_str());
  metrics::CollectorConfig config;
  if (recorded) {
    config.StatsSource = metrics::StatsSourceMode::kCgroup;
    config.CgroupRoot = host.roots().cgroup;
    config.ProcRoot = host.roots().proc;
  }
  (*collector)->Configure(config);
  CountingSink first;
  (*collector)->Collect(first, prom::Pass{});
  const double cpu_start = ThreadCpuSeconds();
  size_t samples = 0;
  for (auto _ : state) {
    CountingSink sink;
    (*collector)->Collect(sink, prom::Pass{});
    samples = sink.samples;
  }
  Report(state, ThreadCpuSeconds() - cpu_start, samples, ExporterDescriptors() - before);
}
BENCHMARK_CAPTURE(BM_SourcePass, api, nullptr)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SourcePass, cgroup_docker_20_10_hybrid_v1, "docker-20.10")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SourcePass, cgroup_v2_systemd, "v2-systemd")->Unit(benchmark::kMillisecond);

}  // namespace
