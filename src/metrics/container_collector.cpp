#include "metrics/container_collector.h"

#include <algorithm>
#include <atomic>

#include "metrics/container_inspect.h"
#include "metrics/engine/api_version.h"
#include "metrics/output_bounds.h"
#include "metrics/plain_log.h"

namespace metrics {

namespace {

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The values of the engine labels `keys` on the container, "" for one it lacks.
std::vector<std::string> EngineLabelValues(const ContainerSummary& container,
                                           const std::vector<std::string>& keys) {
  std::vector<std::string> values;
  values.reserve(keys.size());
  for (const std::string& key : keys) {
    const std::string* value = LabelValue(container, key);
    values.push_back(value ? *value : std::string());
  }
  return values;
}

// The containers of `listed` that `filter` watches, in list order.
std::vector<ContainerSummary> Watched(std::vector<ContainerSummary> listed,
                                      const ContainerFilter& filter) {
  if (filter.empty()) return listed;
  std::erase_if(listed, [&](const ContainerSummary& c) { return !filter.Watches(c); });
  return listed;
}

StateCounts CountStates(const std::vector<ContainerSummary>& containers) {
  StateCounts counts{};
  for (const ContainerSummary& container : containers) {
    for (size_t i = 0; i < counts.size(); ++i) counts[i] += container.State == kContainerStates[i];
  }
  return counts;
}

}  // namespace

ContainerCollector::ContainerCollector(std::unique_ptr<engine::EngineClient> engine)
    : engine_(std::move(engine)) {
  Configure(CollectorConfig{});
}

const prom::Desc* ContainerCollector::Descriptor(std::string_view key) const {
  return Current()->families.Descriptor(key);
}

void ContainerCollector::Describe(const std::function<void(const prom::Desc&)>& send) const {
  Current()->families.Describe(send);
}

void ContainerCollector::setPrometheusMetrics(const ContainerMetrics& record,
                                              prom::Sink& sink) const {
  Current()->families.Send(record, sink);
}

namespace {

// The container list the engine gives for `query`.
utils::Result<std::vector<ContainerSummary>> listContainersFor(
    engine::EngineClient& engine, std::string_view query, engine::EngineClient::Deadline deadline) {
  utils::Result<std::string> body =
      engine.Get("/containers/json", query, deadline, kMaxListReplyBytes);
  if (!body) return body.error();
  return decodeContainerList(std::move(*body));
}

}  // namespace

utils::Result<std::vector<ContainerSummary>> listContainers(
    engine::EngineClient& engine, engine::EngineClient::Deadline deadline) {
  return listContainersFor(engine, {}, deadline);
}

utils::Result<std::vector<ContainerSummary>> listAllContainers(
    engine::EngineClient& engine, engine::EngineClient::Deadline deadline) {
  return listContainersFor(engine, "all=1", deadline);
}

utils::Result<std::string> fetchContainerInspect(engine::EngineClient& engine, std::string_view id,
                                                 engine::EngineClient::Deadline deadline) {
  return engine.Get("/containers/" + engine::EscapePath(id) + "/json", {}, deadline,
                    kMaxInspectReplyBytes);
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

ContainerCollector::Configured::Configured(const CollectorConfig& config)
    : settings(config), families(config.Containers) {}

void ContainerCollector::Configure(const CollectorConfig& config, int64_t max_concurrent_scrapes) {
  auto configured = std::make_shared<const Configured>(config);
  {
    std::lock_guard lock(settings_mu_);
    current_ = configured;
    taken_.push_back(std::move(configured));
  }
  engine_->SetMaxIdleConnections(static_cast<size_t>(config.StatsConcurrency));
  stats_threads_.SetMaxThreads(StatsThreadsFor(config.StatsConcurrency, max_concurrent_scrapes));
}

std::shared_ptr<const ContainerCollector::Configured> ContainerCollector::Current() const {
  std::lock_guard lock(settings_mu_);
  return current_;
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
    const ContainerSummary& container, const Configured& configured, const SampleRequest& request,
    const prom::Pass& pass) noexcept {
  try {
    return sampleContainerOrThrow(container, configured, request, pass);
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

std::optional<ContainerDetails> ContainerCollector::inspectContainer(
    const ContainerSummary& container, const CollectorConfig& settings, const prom::Pass& pass) {
  if (PassIsOver(pass)) return std::nullopt;
  utils::Result<std::string> body = fetchContainerInspect(
      *engine_, container.ID, RequestDeadline(settings.RequestTimeout.chrono(), pass));
  if (!body) {
    if (!PassIsOver(pass)) {
      ErrorLog().Printf("Error inspecting container %s: %v", container.ID, body.error());
    }
    return std::nullopt;
  }
  utils::Result<ContainerDetails> details = decodeContainerInspect(*body);
  if (!details) {
    ErrorLog().Printf("Error decoding inspect reply of container %s: %v", container.ID,
                      details.error());
    return std::nullopt;
  }
  return std::move(*details);
}

void ContainerCollector::completeRecord(const ContainerSummary& container,
                                        const Configured& configured, const prom::Pass& pass,
                                        ContainerMetrics& record) {
  const FamilySet& families = configured.families;
  record.Podman = engine_->Kind() == engine::EngineKind::kPodman;
  if (families.Serves(Group::kInfo)) {
    record.Image = container.Image;
    record.CreatedSeconds = static_cast<double>(container.Created);
  }
  const std::vector<std::string>& keys = configured.settings.Containers.Labels;
  if (!keys.empty()) record.EngineLabels = EngineLabelValues(container, keys);
  // The inspect request takes the stats request's worker, so it runs within the same bound of
  // requests in flight and the same deadline.
  if (families.Serves(Group::kLifecycle)) {
    record.Details = inspectContainer(container, configured.settings, pass);
  }
}

ContainerCollector::ContainerSample ContainerCollector::sampleContainerOrThrow(
    const ContainerSummary& container, const Configured& configured, const SampleRequest& request,
    const prom::Pass& pass) {
  using Outcome = ContainerSample::Outcome;
  const CollectorConfig& settings = configured.settings;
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
  completeRecord(container, configured, pass, record);
  if (utils::Error err = RecordBeyondBounds(record)) {
    LogContainerLeftOut(container.ID, err);
    return {Outcome::kFailed, std::nullopt};
  }
  return {Outcome::kSampled, std::move(record)};
}

std::vector<ContainerCollector::ContainerSample> ContainerCollector::sampleContainers(
    const std::vector<ContainerSummary>& containers, const Configured& configured,
    const prom::Pass& pass) {
  std::vector<ContainerSample> samples(containers.size());
  const SampleRequest request = sampleRequestFor(configured.settings);
  std::atomic<size_t> next{0};  // the next container to sample; taken by every worker
  auto work = [&] {
    for (size_t i = next++; i < containers.size(); i = next++) {
      samples[i] = sampleContainer(containers[i], configured, request, pass);
    }
  };
  size_t workers =
      std::min(static_cast<size_t>(configured.settings.StatsConcurrency), containers.size());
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

void ContainerCollector::collectStates(const Configured& configured, const prom::Pass& pass,
                                       prom::Sink& sink) {
  utils::Error err;
  try {
    utils::Result<std::vector<ContainerSummary>> all = listAllContainers(
        *engine_, RequestDeadline(configured.settings.RequestTimeout.chrono(), pass));
    if (all) return configured.families.SendStates(CountStates(*all), sink);
    err = all.error();
  } catch (const std::bad_alloc&) {
    err = utils::Error("out of memory reading the list");
  }
  ErrorLog().Printf("Error listing all containers: %v", err);
}

void ContainerCollector::collectContainers(const Configured& configured, const prom::Pass& pass,
                                           prom::Sink& sink, PassReport& report) {
  const CollectorConfig& settings = configured.settings;
  std::optional<std::vector<ContainerSummary>> listed = listContainersOrLog(settings, pass);
  if (!listed) {
    pass_order_.Finish({});
    return;
  }
  report.engine_up = true;
  report.listed = listed->size();
  cpu_history_.Retain(*listed);
  if (configured.families.Serves(Group::kState)) collectStates(configured, pass, sink);
  // Excluded containers cost no request at all.
  std::vector<ContainerSummary> containers =
      Watched(std::move(*listed), settings.Containers.Filter);
  pass_order_.Arrange(containers);
  std::vector<ContainerSample> samples = sampleContainers(containers, configured, pass);
  for (ContainerSample& sample : samples) {
    switch (sample.outcome) {
      case ContainerSample::Outcome::kSampled:
        configured.families.Send(*sample.record, sink);
        break;
      case ContainerSample::Outcome::kFailed:
        ++report.failed;
        break;
      case ContainerSample::Outcome::kPastDeadline:
        ++report.past_deadline;
        break;
    }
  }
  finishPass(containers, samples, report);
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
  const std::shared_ptr<const Configured> configured = Current();
  if (!configured->settings.CoalesceScrapes) return collectPass(*configured, pass, sink);
  auto own_pass = [&](prom::Sink& recording) { collectPass(*configured, pass, recording); };
  if (!coalescer_.Collect(sink, pass.deadline, own_pass)) {
    ErrorLog().Print("Scrape deadline reached: the collection pass it joined had not ended");
  }
}

void ContainerCollector::collectPass(const Configured& configured, const prom::Pass& pass,
                                     prom::Sink& sink) {
  const Clock::time_point started = Clock::now();
  PassReport report;
  collectContainers(configured, pass, sink, report);
  report.duration_seconds = SecondsSince(started);
  if (configured.settings.SelfMetrics) self_metrics_.Send(report, sink);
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
