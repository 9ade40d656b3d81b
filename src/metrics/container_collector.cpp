#include "metrics/container_collector.h"

#include <algorithm>
#include <atomic>

#include "metrics/engine/api_version.h"
#include "metrics/gauge.h"
#include "metrics/output_bounds.h"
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

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

ContainerCollector::ContainerCollector(std::unique_ptr<engine::EngineClient> engine)
    : engine_(std::move(engine)) {
  descriptors_.reserve(std::size(kContainerMetrics) + std::size(kNetworkMetrics));
  auto add = [&](const MetricRow& row, std::vector<std::string> labels) {
    return &descriptors_.try_emplace(row.key, row.name, row.help, std::move(labels)).first->second;
  };
  for (size_t i = 0; i < container_descs_.size(); ++i) {
    container_descs_[i] = add(kContainerMetrics[i], {"container_id", "container_name"});
  }
  for (size_t i = 0; i < network_descs_.size(); ++i) {
    network_descs_[i] = add(kNetworkMetrics[i], {"container_id", "container_name", "interface"});
  }
}

const prom::Desc* ContainerCollector::Descriptor(std::string_view key) const {
  auto it = descriptors_.find(std::string(key));
  return it == descriptors_.end() ? nullptr : &it->second;
}

void ContainerCollector::Describe(const std::function<void(const prom::Desc&)>& send) const {
  for (const auto& [key, desc] : descriptors_) send(desc);
}

void ContainerCollector::setPrometheusMetrics(const ContainerMetrics& record,
                                              prom::Sink& sink) const {
  const std::optional<double> container_values[] = {record.CPUUsage, record.MemoryUsage,
                                                    record.MemoryBytes, record.MemoryCache,
                                                    record.MemoryLimit};
  const prom::LabelValueSet container_labels{record.ID, record.Name};
  for (size_t i = 0; i < container_descs_.size(); ++i) {
    if (container_values[i])
      SendGauge(sink, *container_descs_[i], *container_values[i], container_labels);
  }
  for (const auto& [interface, net] : record.NetworkStats) {
    const double network_values[] = {net.RxBytes, net.RxDropped, net.RxErrors, net.RxPackets,
                                     net.TxBytes, net.TxDropped, net.TxErrors, net.TxPackets};
    const prom::LabelValueSet interface_labels{record.ID, record.Name, interface};
    for (size_t i = 0; i < network_descs_.size(); ++i) {
      SendGauge(sink, *network_descs_[i], network_values[i], interface_labels);
    }
  }
}

utils::Result<std::vector<ContainerSummary>> listContainers(
    engine::EngineClient& engine, engine::EngineClient::Deadline deadline) {
  utils::Result<std::string> body =
      engine.Get("/containers/json", {}, deadline, kMaxListReplyBytes);
  if (!body) return body.error();
  return decodeContainerList(std::move(*body));
}

utils::Result<std::string> fetchContainerStats(engine::EngineClient& engine, std::string_view id,
                                               engine::EngineClient::Deadline deadline,
                                               bool one_shot) {
  return engine.Get("/containers/" + engine::EscapePath(id) + "/stats",
                    one_shot ? "stream=0&one-shot=1" : "stream=0", deadline, kMaxStatsReplyBytes);
}

bool UseOneShot(OneShotStats mode, engine::EngineKind kind, std::string_view api_version) {
  switch (mode) {
    case OneShotStats::kOff:
      return false;
    case OneShotStats::kOn:
      return true;
    case OneShotStats::kAuto:
      return kind == engine::EngineKind::kDocker && !api_version.empty() &&
             engine::CompareApiVersions(api_version, "1.41") >= 0;
  }
  return false;
}

HostCpuTime HostCpuTimeOf(engine::EngineKind kind) {
  return kind == engine::EngineKind::kPodman ? HostCpuTime::kNonIdle : HostCpuTime::kAll;
}

Clock::time_point RequestDeadline(std::chrono::nanoseconds request_timeout,
                                  const prom::Pass& pass) {
  Clock::time_point own = Clock::now() + request_timeout;
  return pass.deadline ? std::min(own, *pass.deadline) : own;
}

bool PassIsOver(const prom::Pass& pass) { return pass.deadline && Clock::now() >= *pass.deadline; }

size_t StatsThreadsFor(int64_t stats_concurrency, int64_t max_concurrent_scrapes) {
  const auto helpers = static_cast<size_t>(std::max<int64_t>(stats_concurrency - 1, 0));
  const auto passes = static_cast<size_t>(max_concurrent_scrapes > 0 ? max_concurrent_scrapes : 2);
  // passes * helpers, computed so that it cannot overflow.
  const size_t wanted = helpers == 0 ? 0 : std::min(passes, kMaxSharedStatsThreads) * helpers;
  return std::max(helpers, std::min(wanted, kMaxSharedStatsThreads));
}

void ContainerCollector::Configure(const CollectorConfig& config, int64_t max_concurrent_scrapes) {
  {
    std::lock_guard lock(settings_mu_);
    settings_ = config;
  }
  engine_->SetMaxIdleConnections(static_cast<size_t>(config.StatsConcurrency));
  stats_threads_.SetMaxThreads(StatsThreadsFor(config.StatsConcurrency, max_concurrent_scrapes));
}

CollectorConfig ContainerCollector::Settings() const {
  std::lock_guard lock(settings_mu_);
  return settings_;
}

StatsCounters ContainerCollector::withHistory(StatsCounters counters, const std::string& id) {
  if (!lacksPreviousSample(counters)) return counters;
  std::optional<CpuCounters> previous = cpu_history_.Exchange(id, counters.cpu);
  return withPreviousSample(std::move(counters), previous);
}

ContainerCollector::SampleRequest ContainerCollector::sampleRequestFor(
    const CollectorConfig& settings) const {
  const engine::EngineKind kind = engine_->Kind();
  return {UseOneShot(settings.OneShot, kind, engine_->SettledApiVersion()), HostCpuTimeOf(kind)};
}

ContainerCollector::ContainerSample ContainerCollector::sampleContainer(
    const ContainerSummary& container, const CollectorConfig& settings,
    const SampleRequest& request, const prom::Pass& pass) noexcept {
  try {
    return sampleContainerOrThrow(container, settings, request, pass);
  } catch (const std::exception& e) {
    // Out of memory, most likely: this container is left out, the others go on.
    try {
      ErrorLog().Printf("Error getting stats for container %s: %s", LoggedContainerId(container.ID),
                        e.what());
    } catch (const std::exception&) {
      // Not even the line could be had.
    }
  }
  return {ContainerSample::Outcome::kFailed, std::nullopt};
}

ContainerCollector::ContainerSample ContainerCollector::sampleContainerOrThrow(
    const ContainerSummary& container, const CollectorConfig& settings,
    const SampleRequest& request, const prom::Pass& pass) {
  using Outcome = ContainerSample::Outcome;
  if (PassIsOver(pass)) return {Outcome::kPastDeadline, std::nullopt};
  if (utils::Error err = SummaryBeyondBounds(container)) {
    LogContainerLeftOut(container.ID, err);
    return {Outcome::kFailed, std::nullopt};
  }
  utils::Result<std::string> body = fetchContainerStats(
      *engine_, container.ID, RequestDeadline(settings.RequestTimeout.chrono(), pass),
      request.one_shot);
  if (!body) {
    // A request cut by the scrape's deadline is no engine failure: the summary line counts it.
    if (PassIsOver(pass)) return {Outcome::kPastDeadline, std::nullopt};
    ErrorLog().Printf("Error getting stats for container %s: %v", container.ID, body.error());
    return {Outcome::kFailed, std::nullopt};
  }
  std::optional<StatsCounters> counters = decodeContainerStatsOrLog(*body, container.ID);
  if (!counters) return {Outcome::kFailed, std::nullopt};
  ContainerMetrics record =
      containerMetricsFrom(withHistory(std::move(*counters), container.ID), container.ID,
                           containerName(container), request.host);
  if (utils::Error err = RecordBeyondBounds(record)) {
    LogContainerLeftOut(container.ID, err);
    return {Outcome::kFailed, std::nullopt};
  }
  return {Outcome::kSampled, std::move(record)};
}

std::vector<ContainerCollector::ContainerSample> ContainerCollector::sampleContainers(
    const std::vector<ContainerSummary>& containers, const CollectorConfig& settings,
    const prom::Pass& pass) {
  std::vector<ContainerSample> samples(containers.size());
  const SampleRequest request = sampleRequestFor(settings);
  std::atomic<size_t> next{0};  // the next container to sample; taken by every worker
  auto work = [&] {
    for (size_t i = next++; i < containers.size(); i = next++) {
      samples[i] = sampleContainer(containers[i], settings, request, pass);
    }
  };
  size_t workers = std::min(static_cast<size_t>(settings.StatsConcurrency), containers.size());
  stats_threads_.RunConcurrently(workers, work);
  return samples;
}

std::optional<std::vector<ContainerSummary>> ContainerCollector::listContainersOrLog(
    const CollectorConfig& settings, const prom::Pass& pass) {
  utils::Error err;
  try {
    utils::Result<std::vector<ContainerSummary>> containers =
        listContainers(*engine_, RequestDeadline(settings.RequestTimeout.chrono(), pass));
    if (containers) return std::move(*containers);
    err = containers.error();
  } catch (const std::bad_alloc&) {
    // The list, or its decoding, needed more memory than could be had.
    err = utils::Error("out of memory reading the list");
  } catch (const std::exception& e) {
    err = utils::Error(e.what());
  }
  ErrorLog().Printf("Error listing containers: %v", err);
  return std::nullopt;
}

void ContainerCollector::collectContainers(const CollectorConfig& settings, const prom::Pass& pass,
                                           prom::Sink& sink, PassReport& report) {
  std::optional<std::vector<ContainerSummary>> containers = listContainersOrLog(settings, pass);
  if (!containers) {
    pass_order_.Finish({});
    return;
  }
  report.engine_up = true;
  report.listed = containers->size();
  cpu_history_.Retain(*containers);
  pass_order_.Arrange(*containers);
  std::vector<ContainerSample> samples = sampleContainers(*containers, settings, pass);
  for (ContainerSample& sample : samples) {
    switch (sample.outcome) {
      case ContainerSample::Outcome::kSampled:
        setPrometheusMetrics(*sample.record, sink);
        break;
      case ContainerSample::Outcome::kFailed:
        ++report.failed;
        break;
      case ContainerSample::Outcome::kPastDeadline:
        ++report.past_deadline;
        break;
    }
  }
  finishPass(*containers, samples, report);
}

void ContainerCollector::finishPass(const std::vector<ContainerSummary>& containers,
                                    const std::vector<ContainerSample>& samples,
                                    const PassReport& report) {
  std::vector<std::string> left_out;
  for (size_t i = 0; i < samples.size(); ++i) {
    if (samples[i].outcome == ContainerSample::Outcome::kPastDeadline) {
      left_out.push_back(containers[i].ID);
    }
  }
  const int cut_in_a_row = pass_order_.Finish(std::move(left_out));
  if (report.past_deadline == 0) return;
  std::string line = utils::Sprintf("Scrape deadline reached: %d of %d containers left out",
                                    report.past_deadline, report.listed);
  if (cut_in_a_row > 1) line += utils::Sprintf(" (cut short in %d passes in a row)", cut_in_a_row);
  ErrorLog().Print(line);
}

void ContainerCollector::Collect(prom::Sink& sink, const prom::Pass& pass) {
  const CollectorConfig settings = Settings();
  if (!settings.CoalesceScrapes) return collectPass(settings, pass, sink);
  auto own_pass = [&](prom::Sink& recording) { collectPass(settings, pass, recording); };
  if (!coalescer_.Collect(sink, pass.deadline, own_pass)) {
    ErrorLog().Print("Scrape deadline reached: the collection pass it joined had not ended");
  }
}

void ContainerCollector::collectPass(const CollectorConfig& settings, const prom::Pass& pass,
                                     prom::Sink& sink) {
  const Clock::time_point started = Clock::now();
  PassReport report;
  collectContainers(settings, pass, sink, report);
  report.duration_seconds = SecondsSince(started);
  if (settings.SelfMetrics) self_metrics_.Send(report, sink);
}

utils::Result<std::shared_ptr<ContainerCollector>> NewContainerCollector(
    const engine::Environment& env, engine::ClientOptions options) {
  auto client = engine::EngineClient::FromEnvironment(env, options);
  if (!client) return client.error();
  return std::make_shared<ContainerCollector>(std::move(*client));
}

std::shared_ptr<ContainerCollector> NewContainerCollectorOrExit() {
  auto collector = NewContainerCollector();
  if (!collector)
    ErrorLog().Fatal(utils::Sprintf("Failed to create collector: %v", collector.error()));
  return std::move(*collector);
}

}  // namespace metrics
