#include "exporter/registry.h"

#include <mutex>

namespace exporter {

void Registry::Register(std::shared_ptr<prom::Collector> metric) {
  std::unique_lock lock(mu_);
  metrics_.push_back(std::move(metric));
}

std::vector<std::shared_ptr<prom::Collector>> Registry::GetMetrics() const {
  std::shared_lock lock(mu_);
  return metrics_;
}

void Registry::Collect(prom::Sink& sink) {
  for (const auto& metric : GetMetrics()) metric->Collect(sink);
}

std::shared_ptr<Registry> GlobalRegistry() {
  static const std::shared_ptr<Registry> registry = std::make_shared<Registry>();
  return registry;
}

utils::Error RegisterPrometheus(prom::Registry& registry) {
  return registry.Register(GlobalRegistry());
}

}  // namespace exporter
