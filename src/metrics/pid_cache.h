// What the cgroup source keeps of each container between passes: its process as the engine's
// inspect reply named it (State.Pid, with the State.StartedAt of that reply), and where its
// cgroups are, or why they cannot be read. An entry is made by the first inspect of a
// container, renewed when its start time changes or its process is no longer the one kept, and
// dropped once the container is no longer listed; the events of the engine may drive it as well
// (Forget, Renew).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "metrics/cgroup/reader.h"
#include "metrics/container_summary.h"
#include "pkg/utils/mutex.h"
#include "pkg/utils/result.h"

namespace metrics {

struct PidEntry {
  int64_t pid = 0;                        // 0: the inspect reply named no process
  uint64_t start_ticks = 0;               // the process's start time: a reused PID has another
  std::optional<double> started_at;       // the container's State.StartedAt
  bool host_network = false;              // its interfaces are the host's: none are its own
  std::optional<cgroup::Location> where;  // none when the files cannot be read, for `reason`
  // The descriptors of its files kept between passes (with `where`), shared by the copies of
  // the entry: they close once the entry is dropped and no pass reads it any more.
  std::shared_ptr<cgroup::KeptFiles> files;
  utils::Error reason;         // why the files could not be read, when they could not
  bool reason_logged = false;  // the reason has had its one line, for this start
};

class PidCache {
 public:
  std::optional<PidEntry> Find(const std::string& id) const;
  void Put(const std::string& id, PidEntry entry);
  // True the first time it is asked for the entry of `id` (and its start): its reason is to be
  // logged then, and not again.
  bool FirstReasonLine(const std::string& id);
  // Drops the entry of `id` when it was made for another start than `started_at`.
  void Renew(const std::string& id, const std::optional<double>& started_at);
  void Forget(const std::string& id);
  // Drops the entries of containers that are not in `listed`.
  void Retain(const std::vector<ContainerSummary>& listed);
  size_t size() const;

 private:
  mutable utils::Mutex mu_;  // the worker threads of every pass
  std::unordered_map<std::string, PidEntry> entries_ GUARDED_BY(mu_);  // by container ID
};

}  // namespace metrics
