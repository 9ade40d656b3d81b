#include "metrics/container_collector.h"

#include "metrics/plain_log.h"

namespace metrics {

namespace {

struct MetricRow {
  const char* key;
  const char* name;
  const char* help;
};

constexpr MetricRow kContainerMetrics[] = {
    {"cpuUsagePercent", "container_cpu_usage_percent",
     "CPU usage percent for the specified container"},
    {"memoryUsagePercent", "container_memory_usage_percent",
     "Current memory usage percent for the specified container"},
    {"memoryUsageBytes", "container_memory_usage_bytes",
     "Current memory usage in bytes for the specified container"},
    {"memoryCacheBytes", "container_memory_cache_bytes",
     "Current memory cache in bytes for the specified container"},
    {"memoryLimit", "container_memory_limit",
     "Memory limit as configured for the specified container"},
};

constexpr MetricRow kNetworkMetrics[] = {
    {"rxBytes", "container_net_rx_bytes", "Network RX Bytes"},
    {"rxDropped", "container_net_rx_dropped", "Network RX Dropped Packets"},
    {"rxErrors", "container_net_rx_errors", "Network RX Packet Errors"},
    {"rxPackets", "container_net_rx_packets", "Network RX Packets"},
    {"txBytes", "container_net_tx_bytes", "Network TX Bytes"},
    {"txDropped", "container_net_tx_dropped", "Network TX Dropped Packets"},
    {"txErrors", "container_net_tx_errors", "Network TX Packet Errors"},
    {"txPackets", "container_net_tx_packets", "Network TX Packets"},
};

// A sample the metrics library refuses (a label value that is not valid UTF-8) is left out.
void SendGauge(prom::Sink& sink, const prom::Desc& desc, double value,
               std::vector<std::string> label_values) {
  utils::Result<prom::ConstMetric> sample =
      prom::NewConstGauge(desc, value, std::move(label_values));
  if (sample) sink.Send(std::move(*sample));
}

}  // namespace

ContainerCollector::ContainerCollector(std::unique_ptr<EngineClient> cli) : cli_(std::move(cli)) {
  metrics_.reserve(std::size(kContainerMetrics) + std::size(kNetworkMetrics));
  auto add = [&](const MetricRow& row, std::vector<std::string> labels) {
    return &metrics_.try_emplace(row.key, row.name, row.help, std::move(labels)).first->second;
  };
  for (size_t i = 0; i < container_descs_.size(); ++i) {
    container_descs_[i] = add(kContainerMetrics[i], {"container_id", "container_name"});
  }
  for (size_t i = 0; i < network_descs_.size(); ++i) {
    network_descs_[i] = add(kNetworkMetrics[i], {"container_id", "container_name", "interface"});
  }
}

const prom::Desc* ContainerCollector::Descriptor(std::string_view key) const {
  auto it = metrics_.find(std::string(key));
  return it == metrics_.end() ? nullptr : &it->second;
}

void ContainerCollector::Describe(const std::function<void(const prom::Desc&)>& send) const {
  for (const auto& [key, desc] : metrics_) send(desc);
}

void ContainerCollector::setPrometheusMetrics(const ContainerMetrics& record,
                                              prom::Sink& sink) const {
  const double container_values[] = {record.CPUUsage, record.MemoryUsage, record.MemoryBytes,
                                     record.MemoryCache, record.MemoryLimit};
  for (size_t i = 0; i < container_descs_.size(); ++i) {
    SendGauge(sink, *container_descs_[i], container_values[i], {record.ID, record.Name});
  }
  for (const auto& [interface, net] : record.NetworkStats) {
    const double network_values[] = {net.RxBytes, net.RxDropped, net.RxErrors, net.RxPackets,
                                     net.TxBytes, net.TxDropped, net.TxErrors, net.TxPackets};
    for (size_t i = 0; i < network_descs_.size(); ++i) {
      SendGauge(sink, *network_descs_[i], network_values[i], {record.ID, record.Name, interface});
    }
  }
}

utils::Result<std::vector<ContainerSummary>> listContainers(EngineClient& cli) {
  utils::Result<std::string> body = cli.Get("/containers/json");
  if (!body) return body.error();
  return decodeContainerList(std::move(*body));
}

utils::Result<std::string> fetchContainerStats(EngineClient& cli, std::string_view id) {
  return cli.Get("/containers/" + EscapePath(id) + "/stats", "stream=0");
}

void ContainerCollector::collectContainer(const ContainerSummary& container, prom::Sink& sink) {
  utils::Result<std::string> body = fetchContainerStats(*cli_, container.ID);
  if (!body) {
    ErrorLog().Printf("Error getting stats for container %s: %v", container.ID, body.error());
    return;
  }
  std::optional<ContainerMetrics> record =
      parseContainerStats(*body, container.ID, containerName(container));
  if (record) setPrometheusMetrics(*record, sink);
}

void ContainerCollector::Collect(prom::Sink& sink) {
  utils::Result<std::vector<ContainerSummary>> containers = listContainers(*cli_);
  if (!containers) {
    ErrorLog().Printf("Error listing containers: %v", containers.error());
    return;
  }
  for (const ContainerSummary& container : *containers) collectContainer(container, sink);
}

utils::Result<std::shared_ptr<ContainerCollector>> NewContainerCollector(const Environment& env,
                                                                         ClientOptions options) {
  auto cli = EngineClient::FromEnvironment(env, options);
  if (!cli) return cli.error();
  return std::make_shared<ContainerCollector>(std::move(*cli));
}

void RegisterContainerCollector() {
  auto collector = NewContainerCollector();
  if (!collector)
    ErrorLog().Fatal(utils::Sprintf("Failed to create collector: %v", collector.error()));
  exporter::GlobalRegistry()->Register(std::move(*collector));
}

}  // namespace metrics
