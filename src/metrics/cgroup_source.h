// The kernel's files as a source of counters: the engine lists the containers and, the first
// time each is seen, names its process in an inspect reply; its counters are then read from
// the files the engine itself reads (its cgroups, its network namespace's /proc/PID/net/dev)
// and the host's CPU time from /proc/stat, as Docker counts it. The CPU figure compares each
// sample with the exporter's own previous one, as for one-shot replies.
//
// A container whose files cannot be read (no process, a rootless container without a cgroup of
// its own, a permission) is never given a wrong figure: with `auto` its counters come from the
// engine's API instead, with `cgroup` it is left out, its reason logged once for each start.
// A container's counter files stay open between passes (cgroup::KeptFiles, within the process's
// cgroup::ProcessDescriptorBudget(), past which they are opened per read) and are re-read from
// offset 0, its /proc/PID/stat as well (which tells whether its process is still the one kept:
// the kernel fails its reads once that process is gone). Its descriptors close once it is no longer
// listed or its process changed: nothing is held for a container that is gone.
#pragma once

#include <chrono>
#include <memory>
#include <optional>

#include "metrics/cgroup/reader.h"
#include "metrics/collector_config.h"
#include "metrics/families.h"
#include "metrics/pid_cache.h"
#include "metrics/stats_source.h"
#include "pkg/utils/mutex.h"

namespace metrics {

class CgroupSource : public StatsSource {
 public:
  // `api` lists, inspects and, with kAuto, reads the containers whose files cannot be read.
  // `wanted` names the files of the groups served, beside those every scrape reads.
  CgroupSource(std::shared_ptr<StatsSource> api, StatsSourceMode mode, cgroup::Roots roots,
               cgroup::Wanted wanted = {});

  utils::Result<std::vector<ContainerSummary>> List(ListScope scope, const ListMembers& members,
                                                    SourceDeadline deadline) override;
  SampleRequest RequestFor(OneShotStats mode) const override { return api_->RequestFor(mode); }
  SourceResult<ContainerCounters> Counters(const ContainerSummary& container,
                                           const SampleRequest& request,
                                           SourceDeadline deadline) override;
  SourceResult<ContainerDetails> Details(const ContainerSummary& container,
                                         SourceDeadline deadline) override;
  engine::EngineKind Kind() const override { return api_->Kind(); }
  void SetMaxIdle(size_t n) override { api_->SetMaxIdle(n); }
  void Changed(const std::string& id) override { pids_.Forget(id); }

  // The containers kept, for the tests.
  const PidCache& Pids() const { return pids_; }

 private:
  // The entry of `container`: the kept one while its process is the one kept, else a new one
  // from an inspect reply; the inspect's failure when that has none.
  SourceResult<PidEntry> EntryOf(const ContainerSummary& container, SourceDeadline deadline);
  // A new entry for the process the inspect reply names.
  PidEntry Resolve(const ContainerDetails& details) const;
  bool StillRunning(const PidEntry& entry) const;
  // The counters of a container whose files cannot be read, for `reason`.
  SourceResult<ContainerCounters> Unreadable(const ContainerSummary& container,
                                             const SampleRequest& request, SourceDeadline deadline,
                                             const utils::Error& reason);
  // The host's counters, read again when older than kHostReadAge or when a pass lists anew.
  utils::Result<cgroup::HostCounters> Host();

  // The host's CPU time serves every container read within this time of it: it grows by the
  // CPU count per second, so the figures of a 15 s interval move by a thousandth at most.
  static constexpr std::chrono::milliseconds kHostReadAge{10};

  const std::shared_ptr<StatsSource> api_;
  const StatsSourceMode mode_;
  const cgroup::Reader reader_;
  const cgroup::Wanted wanted_;
  PidCache pids_;  // locks on its own

  utils::Mutex host_mu_;  // the worker threads of every pass
  std::optional<cgroup::HostCounters> host_ GUARDED_BY(host_mu_);
  std::chrono::steady_clock::time_point host_read_ GUARDED_BY(host_mu_);
};

// The files the served `groups` need read.
cgroup::Wanted WantedFor(const Groups& groups);

// A container's counters from what its cgroup files and the host's files hold, taken at
// `read_ns` (Unix nanoseconds): the same members a stats reply fills, from the same files. A
// memory limit above the host's memory is the host's memory, as the engines report it.
ContainerCounters CountersFromKernel(const cgroup::KernelCounters& kernel,
                                     const cgroup::HostCounters& host, int64_t read_ns);

// The most counter files the cgroup sources of the process keep open at once (their shared
// budget), for the server to leave out of what it gives its connections.
size_t CgroupKeptDescriptors();

}  // namespace metrics
