#include "metrics/cgroup_source.h"

#include <utility>

#include "pkg/utils/format.h"

namespace metrics {

namespace {

OptionalCounter Given(const std::optional<uint64_t>& value) {
  return value ? OptionalCounter{*value, true} : OptionalCounter{};
}

PressureCounters PressureOf(const std::optional<cgroup::Pressure>& pressure) {
  if (!pressure) return {};
  return {{pressure->some_us, true}, Given(pressure->full_us)};
}

// Engines' container IDs are 64 hex digits; a much shorter one could be found in a path by chance.
constexpr size_t kShortestIdInPaths = 32;

// `dir` cut to the cgroup named after container `id` when it lies below it. A container's own
// init may move its processes into cgroups of their own below the one the engine made (Docker
// in Docker into "init", systemd into "init.scope"): those hold only part of the container,
// whose figures the engine reads, and the exporter with it, from the container's cgroup.
void ToContainerCgroup(std::string& dir, std::string_view id, size_t root_bytes) {
  if (id.size() < kShortestIdInPaths) return;
  const size_t at = dir.find(id, root_bytes);
  if (at == std::string::npos) return;
  const size_t end = dir.find('/', at + id.size());
  if (end != std::string::npos) dir.resize(end);
}

void ToContainerCgroups(cgroup::Location& where, std::string_view id, size_t root_bytes) {
  for (std::string* dir : {&where.cpuacct_v1, &where.cpu_v1, &where.memory_v1, &where.pids_v1,
                           &where.blkio_v1, &where.v2}) {
    ToContainerCgroup(*dir, id, root_bytes);
  }
}

int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

ContainerCounters CountersFromKernel(const cgroup::KernelCounters& kernel,
                                     const cgroup::HostCounters& host, int64_t read_ns) {
  ContainerCounters c;
  c.cpu = {kernel.cpu_ns,
           kernel.percpu_entries,
           host.cpu.system_ns,
           host.cpu.online_cpus,
           kernel.cpu_user_ns,
           kernel.cpu_system_ns,
           read_ns};
  c.memory_usage = kernel.memory_usage;
  // cgroup v1 writes 2^63 rounded down to a page for no limit, v2 "max": the engines report
  // the host's memory for either, and for any limit above it.
  c.memory_limit = host.memory_total > 0 && kernel.memory_limit > host.memory_total
                       ? host.memory_total
                       : kernel.memory_limit;
  c.memory_cache = kernel.cache.value_or(0);
  c.memory_cache_given = kernel.cache.has_value();
  c.memory_file = kernel.file.value_or(0);
  for (const cgroup::InterfaceCounters& i : kernel.interfaces) {
    c.networks.emplace_back(
        i.name, InterfaceCounters{i.rx_bytes, i.rx_packets, i.rx_errors, i.rx_dropped, i.tx_bytes,
                                  i.tx_packets, i.tx_errors, i.tx_dropped});
  }
  c.throttling = {kernel.periods, kernel.throttled_periods, kernel.throttled_ns};
  c.inactive_file = Given(kernel.inactive_file);
  c.total_inactive_file = Given(kernel.total_inactive_file);
  c.anon = Given(kernel.anon);
  c.total_rss = Given(kernel.total_rss);
  c.pids_current = Given(kernel.pids);
  c.pids_limit = Given(kernel.pids_limit);
  c.blkio_given = kernel.io.has_value();
  if (kernel.io) {
    c.blkio_read = kernel.io->read;
    c.blkio_write = kernel.io->write;
  }
  c.oom_kills = Given(kernel.oom_kills);
  c.cpu_pressure = PressureOf(kernel.cpu_pressure);
  c.memory_pressure = PressureOf(kernel.memory_pressure);
  c.io_pressure = PressureOf(kernel.io_pressure);
  c.source = kCgroup;
  return c;
}

cgroup::Wanted WantedFor(const Groups& groups) {
  auto serves = [&](Group group) { return groups.test(static_cast<size_t>(group)); };
  return {serves(Group::kCpu),   serves(Group::kThrottling), serves(Group::kPids),
          serves(Group::kBlkio), serves(Group::kKernel),     true};
}

CgroupSource::CgroupSource(std::shared_ptr<StatsSource> api, StatsSourceMode mode,
                           cgroup::Roots roots, cgroup::Wanted wanted)
    : api_(std::move(api)), mode_(mode), reader_(std::move(roots)), wanted_(wanted) {}

utils::Result<std::vector<ContainerSummary>> CgroupSource::List(ListScope scope,
                                                                const ListMembers& members,
                                                                SourceDeadline deadline) {
  utils::Result<std::vector<ContainerSummary>> listed = api_->List(scope, members, deadline);
  if (listed && scope == ListScope::kRunning) {
    pids_.Retain(*listed);
    // A pass reads the host's CPU time afresh, at its first container.
    utils::MutexLock lock(host_mu_);
    host_.reset();
  }
  return listed;
}

SourceResult<ContainerDetails> CgroupSource::Details(const ContainerSummary& container,
                                                     SourceDeadline deadline) {
  SourceResult<ContainerDetails> details = api_->Details(container, deadline);
  // A new start time: the process kept belongs to the container's earlier run.
  if (details) pids_.Renew(container.ID, (*details).StartedAt);
  return details;
}

bool CgroupSource::StillRunning(const PidEntry& entry) const {
  if (entry.pid <= 0) return false;
  utils::Result<cgroup::ProcessStat> process =
      reader_.Process(static_cast<uint64_t>(entry.pid), entry.files.get());
  return process && process->start_ticks == entry.start_ticks;
}

PidEntry CgroupSource::Resolve(const ContainerDetails& details) const {
  PidEntry entry;
  entry.pid = details.Pid;
  entry.started_at = details.StartedAt;
  entry.host_network = details.HostNetwork;
  if (entry.pid <= 0) {
    entry.reason = utils::Error("the engine names no process of it (not running)");
    return entry;
  }
  const auto pid = static_cast<uint64_t>(entry.pid);
  utils::Result<cgroup::ProcessStat> process = reader_.Process(pid);
  if (!process) {
    entry.reason = process.error();
    return entry;
  }
  entry.start_ticks = process->start_ticks;
  utils::Result<cgroup::Location> where = reader_.Locate(pid);
  if (where) {
    entry.where = std::move(*where);
    entry.files = std::make_shared<cgroup::KeptFiles>(cgroup::ProcessDescriptorBudget());
  } else {
    entry.reason = where.error();
  }
  return entry;
}

SourceResult<PidEntry> CgroupSource::EntryOf(const ContainerSummary& container,
                                             SourceDeadline deadline) {
  std::optional<PidEntry> kept = pids_.Find(container.ID);
  if (kept && StillRunning(*kept)) return std::move(*kept);
  SourceResult<ContainerDetails> details = api_->Details(container, deadline);
  if (!details) return details.error();
  PidEntry entry = Resolve(*details);
  if (entry.where) ToContainerCgroups(*entry.where, container.ID, reader_.roots().cgroup.size());
  // The same start as before: its reason, if it has one again, has had its line.
  if (kept && kept->started_at == entry.started_at) entry.reason_logged = kept->reason_logged;
  pids_.Put(container.ID, entry);
  return entry;
}

SourceResult<ContainerCounters> CgroupSource::Unreadable(const ContainerSummary& container,
                                                         const SampleRequest& request,
                                                         SourceDeadline deadline,
                                                         const utils::Error& reason) {
  if (mode_ == StatsSourceMode::kAuto) return api_->Counters(container, request, deadline);
  utils::Error line;
  if (pids_.FirstReasonLine(container.ID)) {
    line = utils::Error(utils::Sprintf(
        "Error reading the cgroup files of container %s, left out: %v", container.ID, reason));
  }
  return SourceError{line, false};
}

utils::Result<cgroup::HostCounters> CgroupSource::Host() {
  const auto now = std::chrono::steady_clock::now();
  utils::MutexLock lock(host_mu_);
  if (host_ && now - host_read_ < kHostReadAge) return *host_;
  utils::Result<cgroup::HostCounters> host = reader_.Host();
  if (!host) return host.error();
  host_ = *host;
  host_read_ = now;
  return host;
}

SourceResult<ContainerCounters> CgroupSource::Counters(const ContainerSummary& container,
                                                       const SampleRequest& request,
                                                       SourceDeadline deadline) {
  SourceResult<PidEntry> entry = EntryOf(container, deadline);
  if (!entry) {
    if (mode_ == StatsSourceMode::kAuto) return api_->Counters(container, request, deadline);
    return entry.error();
  }
  if (!(*entry).where) return Unreadable(container, request, deadline, (*entry).reason);
  cgroup::Wanted wanted = wanted_;
  wanted.interfaces = !(*entry).host_network;
  utils::Result<cgroup::KernelCounters> kernel =
      reader_.Read(*(*entry).where, wanted, (*entry).files.get());
  if (!kernel) {
    // Gone between the list and the read, most likely: the next pass looks again.
    PidEntry failed = std::move(*entry);
    failed.reason = kernel.error();
    pids_.Put(container.ID, failed);
    return Unreadable(container, request, deadline, failed.reason);
  }
  utils::Result<cgroup::HostCounters> host = Host();
  if (!host) return Unreadable(container, request, deadline, host.error());
  return CountersFromKernel(*kernel, *host, NowNs());
}

size_t CgroupKeptDescriptors() { return cgroup::ProcessDescriptorBudget().most(); }

}  // namespace metrics
