#pragma once

#include <memory>
#include <shared_mutex>
#include <vector>

#include "pkg/utils/result.h"
#include "platform/prom/collector.h"
#include "platform/prom/registry.h"

namespace exporter {

// The program's list of collectors, registered as one unchecked collector into the metrics
// registry that the metrics endpoint serves.
class Registry : public prom::Collector {
 public:
  void Register(std::shared_ptr<prom::Collector> member);
  // A copy of the member list, taken under the read lock.
  std::vector<std::shared_ptr<prom::Collector>> GetMetrics() const;
  // Sends nothing: the registry is unchecked.
  void Describe() const {}
  // Collects each member in registration order, the lock not held.
  void Collect(prom::Sink& sink) override;

 private:
  mutable std::shared_mutex mu_;  // guards members_: Register at initialisation, copies per scrape
  std::vector<std::shared_ptr<prom::Collector>> members_;
};

// The global registry. Created by program initialisation, before any member registers.
std::shared_ptr<Registry> GlobalRegistry();

// The exit status of a process whose metrics registry refused the global registry.
inline constexpr int kRegisterPrometheusExitStatus = 2;

// Registers the global registry into `registry`; gives the refusal, which must end the process
// with kRegisterPrometheusExitStatus and the refusal's text on standard error.
utils::Error RegisterPrometheus(prom::Registry& registry);

}  // namespace exporter
