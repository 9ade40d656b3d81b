// A scrape's worth of container-like samples, for tests and benchmarks.
#pragma once

#include <string>
#include <vector>

#include "platform/prom/desc.h"
#include "platform/prom/metric.h"

namespace prom::testing {

// Container-like samples: per container five samples with (id, name) and eight per interface
// with (id, name, interface), two interfaces.
struct ContainerFamilies {
  // The descriptors are made here and reused by each Collect call, so a scrape builds only label
  // values and samples.
  explicit ContainerFamilies(int containers);
  void Collect(Sink& sink) const;

  int containers;
  std::vector<Desc> container_descs;
  std::vector<Desc> interface_descs;
};

// Samples point at these descriptors instead of owning them, so the vectors must not grow, and the
// object must stay alive, while samples from Collect are in use.
inline ContainerFamilies::ContainerFamilies(int count) : containers(count) {
  for (const char* name : {"cpu_usage_percent", "memory_usage_percent", "memory_usage_bytes",
                           "memory_cache_bytes", "memory_limit"}) {
    container_descs.emplace_back(std::string("container_") + name, std::string("Help of ") + name,
                                 std::vector<std::string>{"container_id", "container_name"});
  }
  for (const char* name : {"rx_bytes", "rx_dropped", "rx_errors", "rx_packets", "tx_bytes",
                           "tx_dropped", "tx_errors", "tx_packets"}) {
    interface_descs.emplace_back(
        std::string("container_net_") + name, std::string("Network ") + name,
        std::vector<std::string>{"container_id", "container_name", "interface"});
  }
}

// Sends 21 samples per container: five of its own plus eight for each of two interfaces. It only
// reads the object, so overlapping scrapes can share one instance.
inline void ContainerFamilies::Collect(Sink& sink) const {
  for (int c = 0; c < containers; ++c) {
    std::string id = std::to_string(c);
    // Pads to 64 characters: container 100 becomes 61 letters a followed by 100.
    id.insert(0, 64 - id.size(), 'a');
    std::string name = "/service-" + std::to_string(c);
    // Container 0 sends 0.125 * 31 = 3.875 below, and container 100 sends 100000.125 * 1000 + 0.5
    // = 100000125.5.
    double base = 1000.0 * c + 0.125;
    for (const Desc& desc : container_descs) {
      sink.Send(NewConstGauge(desc, base * 1e3 + 0.5, {id, name}).value());
    }
    for (const char* iface : {"eth0", "eth1"}) {
      for (const Desc& desc : interface_descs) {
        sink.Send(NewConstGauge(desc, base * 31, {id, name, iface}).value());
      }
    }
  }
}

}  // namespace prom::testing
