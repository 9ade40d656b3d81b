#include "exporter/registry.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace exporter {

void Registry::Register(std::shared_ptr<Metric> metric) {
  std::unique_lock lock(mu_);
  metrics_.push_back(std::move(metric));
}

std::vector<std::shared_ptr<Metric>> Registry::GetMetrics() const {
  std::shared_lock lock(mu_);
  return metrics_;
}

void Registry::Collect(prom::Sink& sink) {
  const Pass& pass = CurrentPass();
  for (const auto& metric : GetMetrics()) metric->Collect(sink, pass);
}

void Registry::Configure(const EngineConfig& config) {
  for (const auto& metric : GetMetrics()) metric->Configure(config);
}

std::shared_ptr<Registry> GlobalRegistry() {
  static const std::shared_ptr<Registry> registry = std::make_shared<Registry>();
  return registry;
}

void RegisterPrometheus(prom::Registry& registry) {
  if (utils::Error err = registry.Register(GlobalRegistry())) {
    std::fprintf(stderr, "%s\n", err.message().c_str());
    std::exit(2);
  }
}

}  // namespace exporter
