#include "metrics/container_summary.h"

namespace metrics {

const std::string* LabelValue(const ContainerSummary& summary, std::string_view key) {
  for (const auto& [name, value] : summary.Labels) {
    if (name == key) return &value;
  }
  return nullptr;
}

std::string ContainerName(const ContainerSummary& summary) {
  if (summary.FirstName.empty()) return {};
  return summary.FirstName.substr(1);
}

std::unordered_set<std::string_view> ListedIds(const std::vector<ContainerSummary>& listed) {
  std::unordered_set<std::string_view> ids;
  ids.reserve(listed.size());
  for (const ContainerSummary& container : listed) ids.insert(container.ID);
  return ids;
}

}  // namespace metrics
