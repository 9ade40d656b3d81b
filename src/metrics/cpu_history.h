// The CPU sample of each container at its latest pass, for engines whose stats reply carries no
// previous sample of its own (podman): without it their CPU figure is the average since the
// container started. Only such replies are kept, and only for containers still listed, so a
// host whose engine sends both samples keeps nothing between passes.
#pragma once

#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "metrics/container_list.h"
#include "metrics/container_stats.h"

namespace metrics {

class CpuHistory {
 public:
  // The sample kept for container `id`, if any; `current` takes its place unless the kept one
  // is newer (an overlapping pass sampled the container later).
  std::optional<CpuCounters> Exchange(const std::string& id, const CpuCounters& current);
  // Drops the samples of containers that are not in `listed`.
  void Retain(const std::vector<ContainerSummary>& listed);
  size_t size() const;

 private:
  mutable std::mutex mu_;  // guards samples_; the worker threads of every pass
  std::unordered_map<std::string, CpuCounters> samples_;  // by container ID
};

}  // namespace metrics
