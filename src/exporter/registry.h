#pragma once

#include <memory>
#include <shared_mutex>
#include <vector>

#include "platform/prom/collector.h"
#include "platform/prom/registry.h"

namespace exporter {

// A member of the collector registry.
class Metric {
 public:
  virtual ~Metric() = default;
  virtual void Collect(prom::Sink& sink) = 0;
};

// The program's list of collectors, registered as one unchecked collector into the metrics
// registry that the metrics endpoint serves.
class Registry : public prom::Collector {
 public:
  void Register(std::shared_ptr<Metric> metric);
  // A copy of the member list, taken under the read lock.
  std::vector<std::shared_ptr<Metric>> GetMetrics() const;
  // Sends nothing: the registry is unchecked.
  void Describe() const {}
  // Collects each member in registration order, the lock not held.
  void Collect(prom::Sink& sink) override;

 private:
  mutable std::shared_mutex mu_;  // guards metrics_: Register at initialisation, copies per scrape
  std::vector<std::shared_ptr<Metric>> metrics_;
};

// The global registry. Created by program initialisation, before any member registers.
std::shared_ptr<Registry> GlobalRegistry();

// Registers the global registry into `registry`. A refusal ends the process with status 2.
void RegisterPrometheus(prom::Registry& registry);

}  // namespace exporter
