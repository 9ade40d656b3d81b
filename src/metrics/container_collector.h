// The container statistics collector: on every pass it lists the running containers, fetches
// one stats sample of each from the engine, one after another, and hands over 5 gauges per
// container plus 8 per network interface. Nothing is kept between passes.
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "exporter/registry.h"
#include "metrics/container_list.h"
#include "metrics/container_stats.h"
#include "metrics/engine_client.h"
#include "metrics/environment.h"
#include "pkg/utils/result.h"
#include "platform/prom/desc.h"
#include "platform/prom/metric.h"

namespace metrics {

class ContainerCollector : public exporter::Metric {
 public:
  explicit ContainerCollector(std::unique_ptr<EngineClient> cli);

  // One collection pass. Failures are logged on the plain error log and leave out the
  // container concerned, or the whole pass when the list cannot be had.
  void Collect(prom::Sink& sink) override;
  // Sends each of the 13 descriptors once.
  void Describe(const std::function<void(const prom::Desc&)>& send) const;
  // Hands over the samples of one container: 5, then 8 per interface.
  void setPrometheusMetrics(const ContainerMetrics& record, prom::Sink& sink) const;
  // The descriptor under `key` ("cpuUsagePercent", …), or null.
  const prom::Desc* Descriptor(std::string_view key) const;

 private:
  // Fetches, decodes and hands over one container's samples.
  void collectContainer(const ContainerSummary& container, prom::Sink& sink);

  // Built once, read-only afterwards: shared by concurrent passes without a lock.
  std::unordered_map<std::string, prom::Desc> metrics_;
  std::array<const prom::Desc*, 5> container_descs_{};  // in the order of the samples
  std::array<const prom::Desc*, 8> network_descs_{};    // in the order of the samples
  const std::unique_ptr<EngineClient> cli_;  // shared by all passes; safe for concurrent use
};

// The steps of a pass, each over plain values.
// The running containers, in the engine's order.
utils::Result<std::vector<ContainerSummary>> listContainers(EngineClient& cli);
// The body of one stats sample of container `id`, read completely.
utils::Result<std::string> fetchContainerStats(EngineClient& cli, std::string_view id);

// Sets up the engine client from `env` and builds the descriptors; does not contact the
// engine. Gives the client's set-up error unchanged.
utils::Result<std::shared_ptr<ContainerCollector>> NewContainerCollector(
    const Environment& env = ProcessEnvironment(), ClientOptions options = {});

// Program initialisation: creates the collector and registers it into the global collector
// registry; a set-up error is logged as "Failed to create collector: …" and ends the process
// with status 1.
void RegisterContainerCollector();

}  // namespace metrics
