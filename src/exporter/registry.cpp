#include "exporter/registry.h"

#include <mutex>

namespace exporter {

void Registry::Register(std::shared_ptr<prom::Collector> member) {
  std::unique_lock lock(mu_);
  members_.push_back(std::move(member));
}

std::vector<std::shared_ptr<prom::Collector>> Registry::GetMetrics() const {
  std::shared_lock lock(mu_);
  return members_;
}

void Registry::Collect(prom::Sink& sink) {
  for (const auto& member : GetMetrics()) member->Collect(sink);
}

std::shared_ptr<Registry> GlobalRegistry() {
  static const std::shared_ptr<Registry> registry = std::make_shared<Registry>();
  return registry;
}

utils::Error RegisterPrometheus(prom::Registry& registry) {
  return registry.Register(GlobalRegistry());
}

}  // namespace exporter
