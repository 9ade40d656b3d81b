#include "metrics/pid_cache.h"

#include <string_view>
#include <unordered_set>

namespace metrics {

std::optional<PidEntry> PidCache::Find(const std::string& id) const {
  utils::MutexLock lock(mu_);
  auto it = entries_.find(id);
  if (it == entries_.end()) return std::nullopt;
  return it->second;
}

void PidCache::Put(const std::string& id, PidEntry entry) {
  utils::MutexLock lock(mu_);
  entries_.insert_or_assign(id, std::move(entry));
}

bool PidCache::FirstReasonLine(const std::string& id) {
  utils::MutexLock lock(mu_);
  auto it = entries_.find(id);
  if (it == entries_.end() || it->second.reason_logged) return false;
  it->second.reason_logged = true;
  return true;
}

void PidCache::Renew(const std::string& id, const std::optional<double>& started_at) {
  utils::MutexLock lock(mu_);
  auto it = entries_.find(id);
  if (it != entries_.end() && it->second.started_at != started_at) entries_.erase(it);
}

void PidCache::Forget(const std::string& id) {
  utils::MutexLock lock(mu_);
  entries_.erase(id);
}

void PidCache::Retain(const std::vector<ContainerSummary>& listed) {
  const std::unordered_set<std::string_view> ids = ListedIds(listed);
  utils::MutexLock lock(mu_);
  std::erase_if(entries_, [&](const auto& entry) { return !ids.contains(entry.first); });
}

size_t PidCache::size() const {
  utils::MutexLock lock(mu_);
  return entries_.size();
}

}  // namespace metrics
