#include "metrics/details_cache.h"

#include <unordered_set>

namespace metrics {

std::optional<ContainerDetails> DetailsCache::Find(const std::string& id, uint64_t outages,
                                                   Clock::time_point now, Asked& asked) {
  utils::MutexLock lock(mu_);
  Entry& entry = entries_[id];
  if (entry.details && entry.outages == outages && now - entry.asked_at < kMaxDetailsAge) {
    return entry.details;
  }
  asked = {entry.generation, outages};
  return std::nullopt;
}

void DetailsCache::Put(const std::string& id, const Asked& asked, ContainerDetails details,
                       Clock::time_point now) {
  utils::MutexLock lock(mu_);
  auto found = entries_.find(id);
  if (found == entries_.end() || found->second.generation != asked.generation) return;
  found->second.details = std::move(details);
  found->second.outages = asked.outages;
  found->second.asked_at = now;
}

void DetailsCache::Forget(const std::string& id) {
  utils::MutexLock lock(mu_);
  auto found = entries_.find(id);
  if (found == entries_.end()) return;
  ++found->second.generation;
  found->second.details.reset();
}

void DetailsCache::Retain(const std::vector<ContainerSummary>& listed) {
  std::unordered_set<std::string> ids;
  ids.reserve(listed.size());
  for (const ContainerSummary& container : listed) ids.insert(container.ID);
  utils::MutexLock lock(mu_);
  std::erase_if(entries_, [&](const auto& entry) { return !ids.contains(entry.first); });
}

size_t DetailsCache::size() const {
  utils::MutexLock lock(mu_);
  return entries_.size();
}

}  // namespace metrics
