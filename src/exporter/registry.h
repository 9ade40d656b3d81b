#pragma once

#include <memory>
#include <shared_mutex>
#include <vector>

#include "exporter/engine_config.h"
#include "exporter/pass.h"
#include "platform/prom/collector.h"
#include "platform/prom/registry.h"

namespace exporter {

// A member of the collector registry.
class Metric {
 public:
  virtual ~Metric() = default;
  // Hands this pass's samples to `sink`; `pass` says by when the pass must be over.
  virtual void Collect(prom::Sink& sink, const Pass& pass) = 0;
  // Takes the engine settings of the configuration file; set-up calls it before serving.
  virtual void Configure(const EngineConfig&) {}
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
  // Collects each member in registration order, the lock not held, with the current pass of
  // the calling thread.
  void Collect(prom::Sink& sink) override;
  // Hands `config` to each member.
  void Configure(const EngineConfig& config);

 private:
  mutable std::shared_mutex mu_;  // guards metrics_: Register at initialisation, copies per scrape
  std::vector<std::shared_ptr<Metric>> metrics_;
};

// The global registry. Created by program initialisation, before any member registers.
std::shared_ptr<Registry> GlobalRegistry();

// Registers the global registry into `registry`. A refusal ends the process with status 2.
void RegisterPrometheus(prom::Registry& registry);

}  // namespace exporter
