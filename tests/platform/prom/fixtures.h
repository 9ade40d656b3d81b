// Collectors and helpers shared by the metrics layer tests.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/prom/collector.h"
#include "platform/prom/container_families.h"
#include "platform/prom/desc.h"
#include "platform/prom/metric.h"
#include "platform/prom/registry.h"

namespace prom::testing {

// A collector that runs the given function.
class FuncCollector : public Collector {
 public:
  explicit FuncCollector(std::function<void(Sink&)> collect) : collect_(std::move(collect)) {}
  void Collect(Sink& sink) override { collect_(sink); }

 private:
  std::function<void(Sink&)> collect_;
};

// Sends a gauge sample that must be valid.
inline void SendGauge(Sink& sink, const Desc& desc, double value,
                      std::vector<std::string> label_values = {}) {
  utils::Result<ConstMetric> metric = NewConstGauge(desc, value, std::move(label_values));
  ASSERT_TRUE(metric.ok()) << metric.error().message();
  sink.Send(std::move(metric).value());
}

// A registry with one collector running `collect`.
inline std::shared_ptr<Registry> RegistryWith(std::function<void(Sink&)> collect) {
  auto registry = std::make_shared<Registry>();
  EXPECT_FALSE(registry->Register(std::make_shared<FuncCollector>(std::move(collect))));
  return registry;
}

// The value of the header `name`, or "<absent>".
template <class Reply>
std::string HeaderOf(const Reply& reply, const std::string& name) {
  for (const auto& [key, value] : reply.headers) {
    if (key == name) return value;
  }
  return "<absent>";
}

}  // namespace prom::testing
