// Shared pieces of the tests that run collection passes against a simulated engine.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine/fixture.h"
#include "metrics/container_collector.h"
#include "platform/prom/handler.h"
#include "platform/prom/metric.h"
#include "support/process.h"

namespace metrics_test {

// Keeps every sample handed over.
class RecordingSink : public prom::Sink {
 public:
  void Send(prom::ConstMetric metric) override {
    std::lock_guard lock(mu_);
    samples_.push_back(std::move(metric));
  }
  std::vector<prom::ConstMetric> Samples() const {
    std::lock_guard lock(mu_);
    return samples_;
  }

 private:
  mutable std::mutex mu_;  // the collecting thread and the test thread
  std::vector<prom::ConstMetric> samples_;
};

// The time stamp of a plain error log line.
inline constexpr char kStamp[] = "[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} ";

inline std::shared_ptr<metrics::ContainerCollector> CollectorFor(const std::string& docker_host) {
  auto collector =
      metrics::NewContainerCollector(metrics_test::EnvOf({{"DOCKER_HOST", docker_host}}));
  EXPECT_TRUE(collector) << collector.error().message();
  return collector ? *collector : nullptr;
}

// The samples of one pass, and what the pass wrote on the plain error log.
struct Pass {
  std::vector<prom::ConstMetric> samples;
  std::string log;

  // "name{id,name[,interface]}" of every sample.
  std::multiset<std::string> Keys() const {
    std::multiset<std::string> keys;
    for (const auto& s : samples) {
      std::string key = s.desc->name() + "{";
      for (const auto& v : s.label_values) key += v + ",";
      keys.insert(key + "}");
    }
    return keys;
  }
  size_t CountFor(const std::string& id) const {
    size_t n = 0;
    for (const auto& s : samples) n += !s.label_values.empty() && s.label_values[0] == id;
    return n;
  }
  // The value of `metric` whose first label value is `first_label` (none for no label).
  double Value(const std::string& metric, const std::string& first_label = "") const {
    for (const auto& s : samples) {
      const std::string first = s.label_values.empty() ? "" : s.label_values[0];
      if (s.desc->name() == metric && first == first_label) return s.value;
    }
    ADD_FAILURE() << "no " << metric << " for " << first_label;
    return 0;
  }
};

inline Pass RunPass(metrics::ContainerCollector& collector, const prom::Pass& pass = {}) {
  RecordingSink sink;
  ::testing::internal::CaptureStderr();
  collector.Collect(sink, pass);
  return Pass{sink.Samples(), ::testing::internal::GetCapturedStderr()};
}

// A simulated engine and a collector configured for it.
struct EngineAndCollector {
  EngineAndCollector(enginesim::Options options, const metrics::CollectorConfig& settings) {
    engine = StartEngine(Transport::kUnix, dir, options);
    if (!engine) return;
    collector = CollectorFor(engine->DockerHost());
    if (collector) collector->Configure(settings);
  }
  std::string Id(size_t i) const { return engine->Containers()[i].id; }

  // Runs `n` passes at once; gives how many samples each handed over.
  std::vector<size_t> OverlappingPasses(size_t n) {
    std::vector<size_t> counts(n);
    std::vector<std::thread> passes;
    for (size_t i = 0; i < n; ++i) {
      passes.emplace_back([&, i] {
        metrics_test::RecordingSink sink;
        collector->Collect(sink);
        counts[i] = sink.Samples().size();
      });
    }
    for (auto& t : passes) t.join();
    return counts;
  }

  // The whole exposition of one pass in the text format.
  std::string Exposition() {
    prom::Registry metrics;
    EXPECT_FALSE(metrics.Register(collector));
    return prom::ServeMetrics(metrics, "text/plain", "").body;
  }

  testing_support::TempDir dir;
  std::unique_ptr<enginesim::Simulator> engine;
  std::shared_ptr<metrics::ContainerCollector> collector;
};

}  // namespace metrics_test
