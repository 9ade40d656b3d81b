// The latest CPU samples of each container, for replies that carry no previous sample of their
// own (podman, Docker's one-shot answer): their CPU figure compares the current sample with the
// latest earlier one kept here. Only such replies are kept, and only for containers still
// listed, so a host whose engine sends both samples keeps nothing between passes. Two samples
// per container are kept, so that a pass whose sample arrives after that of a later,
// overlapping pass still finds the one before its own.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "metrics/container_summary.h"
#include "metrics/cpu_figure.h"
#include "pkg/utils/mutex.h"

namespace metrics {

class CpuHistory {
 public:
  // The latest kept sample of container `id` taken before `current`, if any; `current` is kept
  // in its place among the two latest.
  std::optional<CpuCounters> Exchange(const std::string& id, const CpuCounters& current);
  // Drops the samples of containers that are not in `listed`.
  void Retain(const std::vector<ContainerSummary>& listed);
  size_t size() const;

 private:
  struct Kept {
    CpuCounters latest;
    std::optional<CpuCounters> before;  // the one before `latest`
  };
  mutable utils::Mutex mu_;  // the worker threads of every pass
  std::unordered_map<std::string, Kept> samples_ GUARDED_BY(mu_);  // by container ID
};

}  // namespace metrics
