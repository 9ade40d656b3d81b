#include "metrics/cpu_history.h"

#include <string_view>
#include <unordered_set>

namespace metrics {

std::optional<CpuCounters> CpuHistory::Exchange(const std::string& id, const CpuCounters& current) {
  std::lock_guard lock(mu_);
  auto [it, added] = samples_.try_emplace(id, current);
  if (added) return std::nullopt;
  CpuCounters kept = it->second;
  if (kept.system_usage < current.system_usage) it->second = current;
  return kept;
}

void CpuHistory::Retain(const std::vector<ContainerSummary>& listed) {
  if (size() == 0) return;  // the usual case on engines that send both samples
  std::unordered_set<std::string_view> ids;
  ids.reserve(listed.size());
  for (const ContainerSummary& container : listed) ids.insert(container.ID);
  std::lock_guard lock(mu_);
  std::erase_if(samples_, [&](const auto& entry) { return !ids.contains(entry.first); });
}

size_t CpuHistory::size() const {
  std::lock_guard lock(mu_);
  return samples_.size();
}

}  // namespace metrics
