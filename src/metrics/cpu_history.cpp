#include "metrics/cpu_history.h"

#include <string_view>
#include <unordered_set>

namespace metrics {

std::optional<CpuCounters> CpuHistory::Exchange(const std::string& id, const CpuCounters& current) {
  utils::MutexLock lock(mu_);
  auto [it, added] = samples_.try_emplace(id, Kept{current, std::nullopt});
  if (added) return std::nullopt;
  Kept& kept = it->second;
  if (SampledBefore(kept.latest, current)) {
    CpuCounters previous = kept.latest;
    kept = Kept{current, previous};
    return previous;
  }
  // An overlapping pass sampled the container later than this one did.
  if (kept.before && SampledBefore(*kept.before, current)) {
    CpuCounters previous = *kept.before;
    if (SampledBefore(current, kept.latest)) kept.before = current;
    return previous;
  }
  if (!kept.before && SampledBefore(current, kept.latest)) kept.before = current;
  return std::nullopt;
}

void CpuHistory::Retain(const std::vector<ContainerSummary>& listed) {
  if (size() == 0) return;  // the usual case on engines that send both samples
  const std::unordered_set<std::string_view> ids = ListedIds(listed);
  utils::MutexLock lock(mu_);
  std::erase_if(samples_, [&](const auto& entry) { return !ids.contains(entry.first); });
}

size_t CpuHistory::size() const {
  utils::MutexLock lock(mu_);
  return samples_.size();
}

}  // namespace metrics
