#include "metrics/container_collector.h"

#include <algorithm>
#include <atomic>
#include <string>
#include <unordered_set>

#include "metrics/api_source.h"
#include "metrics/cgroup_source.h"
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

// Keeps the first entry of each container ID, in list order, and gives the IDs of the later
// ones: two entries of one ID would give two series of the same labels, which fail the whole
// scrape.
std::vector<std::string> KeepFirstOfEachId(std::vector<ContainerSummary>& listed) {
  std::unordered_set<std::string> seen;
  std::vector<std::string> repeated;
  std::erase_if(listed, [&](const ContainerSummary& container) {
    if (seen.insert(container.ID).second) return false;
    repeated.push_back(container.ID);
    return true;
  });
  return repeated;
}

StateCounts CountStates(const std::vector<ContainerSummary>& containers) {
  StateCounts counts{};
  for (const ContainerSummary& container : containers) {
    for (size_t i = 0; i < counts.size(); ++i) counts[i] += container.State == kContainerStates[i];
  }
  return counts;
}

}  // namespace

ContainerCollector::ContainerCollector(std::unique_ptr<StatsSource> source, EngineSlot slot)
    : name_(std::move(slot.name)),
      log_prefix_(name_.empty() ? std::string() : "engine " + name_ + ": "),
      self_metrics_(name_),
      api_(std::move(source)),
      stats_threads_(slot.stats_threads ? std::move(slot.stats_threads)
                                        : std::make_shared<utils::WorkerPool>(0)),
      owns_stats_threads_(!slot.stats_threads) {
  Configure(CollectorConfig{});
}

void ContainerCollector::Log(std::string_view line) const {
  if (log_prefix_.empty()) return ErrorLog().Print(line);
  ErrorLog().Print(log_prefix_ + std::string(line));
}

ContainerCollector::~ContainerCollector() {
  if (EventWatch* watch = Watch()) watch->Stop();
}

void ContainerCollector::containerChanged(const std::string& id) {
  details_.Forget(id);
  Current()->source->Changed(id);
}

EventWatch* ContainerCollector::Watch() const {
  std::lock_guard lock(settings_mu_);
  return watch_.get();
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

Clock::time_point RequestDeadline(std::chrono::nanoseconds request_timeout,
                                  const prom::Pass& pass) {
  Clock::time_point own = Clock::now() + request_timeout;
  return pass.deadline ? std::min(own, *pass.deadline) : own;
}

bool PassIsOver(const prom::Pass& pass) { return pass.deadline && Clock::now() >= *pass.deadline; }

bool CutByDeadline(const SourceError& error, const prom::Pass& pass) {
  return error.request_failed && PassIsOver(pass);
}

size_t SharedStatsThreadsFor(const std::vector<int64_t>& stats_concurrency,
                             int64_t max_concurrent_scrapes) {
  // Every pass but the scrape's own, and every stats request beyond each pass's first.
  size_t helpers = 0;
  size_t one_pass = 0;
  for (int64_t concurrency : stats_concurrency) {
    const auto beyond_first = static_cast<size_t>(std::max<int64_t>(concurrency - 1, 0));
    helpers += beyond_first + 1;
    one_pass = std::max(one_pass, beyond_first);
  }
  helpers = helpers == 0 ? 0 : helpers - 1;
  const auto passes = static_cast<size_t>(max_concurrent_scrapes > 0 ? max_concurrent_scrapes : 2);
  // passes * helpers, computed so that it cannot overflow.
  const size_t wanted = helpers == 0 ? 0
                                     : std::min(passes, kMaxSharedStatsThreads) *
                                           std::min(helpers, kMaxSharedStatsThreads);
  return std::max(one_pass, std::min(wanted, kMaxSharedStatsThreads));
}

size_t StatsThreadsFor(int64_t stats_concurrency, int64_t max_concurrent_scrapes) {
  return SharedStatsThreadsFor({stats_concurrency}, max_concurrent_scrapes);
}

namespace {

// The source `config` chooses over the engine's API `api`.
std::shared_ptr<StatsSource> SourceFor(const CollectorConfig& config,
                                       std::shared_ptr<StatsSource> api) {
  if (config.StatsSource == StatsSourceMode::kApi) return api;
  return std::make_shared<CgroupSource>(std::move(api), config.StatsSource,
                                        cgroup::Roots{config.CgroupRoot, config.ProcRoot},
                                        WantedFor(config.Containers.Families));
}

}  // namespace

ContainerCollector::Configured::Configured(const CollectorConfig& config, const std::string& engine,
                                           std::shared_ptr<StatsSource> api)
    : settings(config),
      families(config.Containers, engine),
      source(SourceFor(config, std::move(api))),
      listed(ListMembersFor(config, families)) {}

size_t StatsBatchSize(size_t containers, size_t workers, int64_t pipeline) {
  if (workers == 0 || pipeline <= 1) return 1;
  const size_t spread = (containers + workers - 1) / workers;
  return std::clamp<size_t>(spread, 1, static_cast<size_t>(pipeline));
}

ListMembers ListMembersFor(const CollectorConfig& config, const FamilySet& families) {
  ListMembers members{.names = true,
                      .image_and_created = families.Serves(Group::kInfo),
                      .state = false,
                      .all_labels = false,
                      .label_keys = config.Containers.Labels};
  const ContainerFilter& filter = config.Containers.Filter;
  for (const auto* rules : {&filter.include, &filter.exclude}) {
    for (const ContainerRule& rule : *rules) {
      if (rule.kind == ContainerRule::Kind::kImage) members.image_and_created = true;
      if (rule.kind == ContainerRule::Kind::kLabel) members.label_keys.push_back(rule.key);
    }
  }
  return members;
}

void ContainerCollector::Configure(const CollectorConfig& config, int64_t max_concurrent_scrapes) {
  auto configured = std::make_shared<const Configured>(config, name_, api_);
  const bool watch_events = configured->families.Serves(Group::kEvents);
  events_.Configure(config.Containers.Labels, config.Containers.EventsRetention.chrono());
  {
    std::lock_guard lock(settings_mu_);
    current_ = configured;
    taken_.push_back(std::move(configured));
    // From set-up on: what happens before the first scrape counts too.
    if (watch_events && !watch_) {
      watch_ = std::make_unique<EventWatch>(*api_, events_,
                                            [this](std::string_view line) { Log(line); });
      watch_->Start([this](const ContainerEvent& event) { containerChanged(event.id); });
    }
  }
  api_->SetMaxIdle(static_cast<size_t>(config.StatsConcurrency));
  if (owns_stats_threads_) {
    stats_threads_->SetMaxThreads(StatsThreadsFor(config.StatsConcurrency, max_concurrent_scrapes));
  }
}

void ContainerCollector::SetMaxIdle(size_t n) { api_->SetMaxIdle(n); }

std::shared_ptr<const ContainerCollector::Configured> ContainerCollector::Current() const {
  std::lock_guard lock(settings_mu_);
  return current_;
}

ContainerCounters ContainerCollector::withHistory(ContainerCounters counters,
                                                  const std::string& id) {
  if (!LacksPreviousSample(counters)) return counters;
  std::optional<CpuCounters> previous = cpu_history_.Exchange(id, counters.cpu);
  return WithPreviousSample(std::move(counters), previous);
}

ContainerCollector::ContainerSample ContainerCollector::sampleContainer(
    const ContainerSummary& container, const Configured& configured, const SampleRequest& request,
    const prom::Pass& pass) noexcept {
  try {
    return sampleContainerOrThrow(container, configured, request, pass);
  } catch (const std::exception& e) {
    // Out of memory, most likely: this container is left out, the others go on.
    logThrown(container, e);
  }
  return {ContainerSample::Outcome::kFailed, nullptr};
}

void ContainerCollector::logThrown(const ContainerSummary& container,
                                   const std::exception& e) const noexcept {
  try {
    Log(utils::Sprintf("Error getting stats for container %s: %s", LoggedContainerId(container.ID),
                       e.what()));
  } catch (const std::exception&) {
    // Not even the line could be had.
  }
}

std::optional<ContainerDetails> ContainerCollector::inspectContainer(
    const ContainerSummary& container, const Configured& configured, const prom::Pass& pass) {
  if (PassIsOver(pass)) return std::nullopt;
  // While the event stream is open, an answer stays good until an event names the container.
  EventWatch* watch = configured.families.Serves(Group::kEvents) ? Watch() : nullptr;
  const bool kept = watch && watch->Up();
  DetailsCache::Asked asked;
  if (kept) {
    if (auto found = details_.Find(container.ID, watch->Outages(), Clock::now(), asked)) {
      return found;
    }
  }
  SourceResult<ContainerDetails> details = configured.source->Details(
      container, RequestDeadline(configured.settings.RequestTimeout.chrono(), pass));
  if (details) {
    if (kept) details_.Put(container.ID, asked, *details, Clock::now());
    return std::move(*details);
  }
  if (!CutByDeadline(details.error(), pass)) Log(details.error().line.message());
  return std::nullopt;
}

void ContainerCollector::completeRecord(const ContainerSummary& container,
                                        const Configured& configured, const prom::Pass& pass,
                                        ContainerMetrics& record) {
  const FamilySet& families = configured.families;
  if (families.Serves(Group::kInfo)) {
    record.Image = container.Image;
    record.CreatedSeconds = static_cast<double>(container.Created);
  }
  const std::vector<std::string>& keys = configured.settings.Containers.Labels;
  if (!keys.empty()) record.EngineLabels = EngineLabelValues(container, keys);
  // The inspect request takes the stats request's worker, so it runs within the same bound of
  // requests in flight and the same deadline.
  if (families.Serves(Group::kLifecycle)) {
    record.Details = inspectContainer(container, configured, pass);
  }
}

std::optional<ContainerCollector::ContainerSample> ContainerCollector::notAsked(
    const ContainerSummary& container, const prom::Pass& pass) const {
  using Outcome = ContainerSample::Outcome;
  if (PassIsOver(pass)) return ContainerSample{Outcome::kPastDeadline, nullptr};
  if (utils::Error err = SummaryBeyondBounds(container)) {
    Log(ContainerLeftOutLine(container.ID, err));
    return ContainerSample{Outcome::kFailed, nullptr};
  }
  return std::nullopt;
}

ContainerCollector::ContainerSample ContainerCollector::sampleFrom(
    const ContainerSummary& container, SourceResult<ContainerCounters> counters,
    const Configured& configured, const SampleRequest& request, const prom::Pass& pass) {
  using Outcome = ContainerSample::Outcome;
  if (!counters) {
    // A request cut by the scrape's deadline is no engine failure: the summary line counts it.
    if (CutByDeadline(counters.error(), pass)) return {Outcome::kCut, nullptr};
    if (counters.error().line) Log(counters.error().line.message());
    return {Outcome::kFailed, nullptr};
  }
  // The kernel's host CPU time counts every CPU's idle time, whatever the engine.
  const HostCpuTime host = (*counters).source == kCgroup ? HostCpuTime::kAll : request.host;
  ContainerMetrics record = ContainerMetricsFrom(withHistory(std::move(*counters), container.ID),
                                                 container.ID, ContainerName(container), host);
  completeRecord(container, configured, pass, record);
  if (utils::Error err = RecordBeyondBounds(record)) {
    Log(ContainerLeftOutLine(container.ID, err));
    return {Outcome::kFailed, nullptr};
  }
  return {Outcome::kSampled, std::make_unique<ContainerMetrics>(std::move(record))};
}

ContainerCollector::ContainerSample ContainerCollector::sampleContainerOrThrow(
    const ContainerSummary& container, const Configured& configured, const SampleRequest& request,
    const prom::Pass& pass) {
  if (std::optional<ContainerSample> sample = notAsked(container, pass)) return std::move(*sample);
  SourceResult<ContainerCounters> counters = configured.source->Counters(
      container, request, RequestDeadline(configured.settings.RequestTimeout.chrono(), pass));
  return sampleFrom(container, std::move(counters), configured, request, pass);
}

void ContainerCollector::sampleBatch(const std::vector<ContainerSummary>& containers, size_t first,
                                     size_t last, const Configured& configured,
                                     const SampleRequest& request, const prom::Pass& pass,
                                     std::vector<ContainerSample>& samples) noexcept {
  try {
    return sampleBatchOrThrow(containers, first, last, configured, request, pass, samples);
  } catch (const std::exception& e) {
    // Out of memory, most likely: these containers are left out, the others go on.
    for (size_t i = first; i < last; ++i) {
      samples[i] = {ContainerSample::Outcome::kFailed, nullptr};
      logThrown(containers[i], e);
    }
  }
}

void ContainerCollector::sampleBatchOrThrow(const std::vector<ContainerSummary>& containers,
                                            size_t first, size_t last, const Configured& configured,
                                            const SampleRequest& request, const prom::Pass& pass,
                                            std::vector<ContainerSample>& samples) {
  std::vector<const ContainerSummary*> asked;
  std::vector<size_t> where;  // the index in `samples` of each of `asked`
  for (size_t i = first; i < last; ++i) {
    if (std::optional<ContainerSample> sample = notAsked(containers[i], pass)) {
      samples[i] = std::move(*sample);
    } else {
      asked.push_back(&containers[i]);
      where.push_back(i);
    }
  }
  if (asked.empty()) return;
  std::vector<SourceResult<ContainerCounters>> counters = configured.source->CountersOfMany(
      asked, request, RequestDeadline(configured.settings.RequestTimeout.chrono(), pass));
  for (size_t k = 0; k < asked.size(); ++k) {
    samples[where[k]] = sampleFrom(*asked[k], std::move(counters[k]), configured, request, pass);
  }
}

std::vector<ContainerCollector::ContainerSample> ContainerCollector::sampleContainers(
    const std::vector<ContainerSummary>& containers, const Configured& configured,
    const prom::Pass& pass) {
  std::vector<ContainerSample> samples(containers.size());
  const SampleRequest request = configured.source->RequestFor(configured.settings.OneShot);
  const size_t workers =
      std::min(static_cast<size_t>(configured.settings.StatsConcurrency), containers.size());
  const size_t batch =
      StatsBatchSize(containers.size(), workers, configured.settings.StatsPipeline);
  std::atomic<size_t> next{0};  // the next container to sample; taken by every worker
  auto work = [&] {
    for (size_t i = next.fetch_add(batch); i < containers.size(); i = next.fetch_add(batch)) {
      const size_t last = std::min(containers.size(), i + batch);
      if (last - i == 1) {
        samples[i] = sampleContainer(containers[i], configured, request, pass);
      } else {
        sampleBatch(containers, i, last, configured, request, pass, samples);
      }
    }
  };
  stats_threads_->RunConcurrently(workers, work);
  return samples;
}

std::optional<std::vector<ContainerSummary>> ContainerCollector::listContainersOrLog(
    const Configured& configured, const prom::Pass& pass) {
  utils::Error err;
  try {
    utils::Result<std::vector<ContainerSummary>> containers =
        configured.source->List(ListScope::kRunning, configured.listed,
                                RequestDeadline(configured.settings.RequestTimeout.chrono(), pass));
    if (containers) return std::move(*containers);
    err = containers.error();
  } catch (const std::bad_alloc&) {
    // The list, or its decoding, needed more memory than could be had.
    err = utils::Error("out of memory reading the list");
  } catch (const std::exception& e) {
    err = utils::Error(e.what());
  }
  Log(utils::Sprintf("Error listing containers: %v", err));
  return std::nullopt;
}

void ContainerCollector::collectStates(const Configured& configured, const prom::Pass& pass,
                                       prom::Sink& sink) {
  utils::Error err;
  try {
    // The counts need each container's state alone.
    static const ListMembers kStateOnly{.names = false,
                                        .image_and_created = false,
                                        .state = true,
                                        .all_labels = false,
                                        .label_keys = {}};
    utils::Result<std::vector<ContainerSummary>> all =
        configured.source->List(ListScope::kAll, kStateOnly,
                                RequestDeadline(configured.settings.RequestTimeout.chrono(), pass));
    if (all) return configured.families.SendStates(CountStates(*all), sink);
    err = all.error();
  } catch (const std::bad_alloc&) {
    err = utils::Error("out of memory reading the list");
  }
  Log(utils::Sprintf("Error listing all containers: %v", err));
}

void ContainerCollector::collectContainers(const Configured& configured, const prom::Pass& pass,
                                           prom::Sink& sink, PassLabelBudget& label_budget,
                                           PassReport& report) {
  const CollectorConfig& settings = configured.settings;
  std::optional<std::vector<ContainerSummary>> listed = listContainersOrLog(configured, pass);
  engine_down_.store(!listed, std::memory_order_relaxed);
  if (!listed) {
    pass_order_.Finish({});
    return;
  }
  report.engine_up = true;
  for (const std::string& id : KeepFirstOfEachId(*listed)) {
    Log(utils::Sprintf("Container %s listed more than once: the later entry is left out",
                       LoggedContainerId(id)));
  }
  report.listed = listed->size();
  cpu_history_.Retain(*listed);
  if (configured.families.Serves(Group::kEvents)) details_.Retain(*listed);
  if (configured.families.Serves(Group::kState)) collectStates(configured, pass, sink);
  // Excluded containers cost no request at all.
  std::vector<ContainerSummary> containers =
      Watched(std::move(*listed), settings.Containers.Filter);
  report.watched = containers.size();
  pass_order_.Arrange(containers);
  std::vector<ContainerSample> samples = sampleContainers(containers, configured, pass);
  size_t sampled = 0;
  for (ContainerSample& sample : samples) {
    switch (sample.outcome) {
      case ContainerSample::Outcome::kSampled:
        ++sampled;
        if (!label_budget.Send(configured.families, *sample.record, sink)) ++report.failed;
        // Handed over: its memory goes to the next containers' samples.
        sample.record.reset();
        break;
      case ContainerSample::Outcome::kFailed:
        ++report.failed;
        break;
      case ContainerSample::Outcome::kPastDeadline:
      case ContainerSample::Outcome::kCut:
        ++report.past_deadline;
        break;
    }
  }
  if (label_budget.left_out() > 0) Log(label_budget.LeftOutLine(label_budget.left_out(), sampled));
  finishPass(containers, samples, report);
}

PassOrder::Turn ContainerCollector::TurnOf(ContainerSample::Outcome outcome) {
  switch (outcome) {
    case ContainerSample::Outcome::kPastDeadline:
      return PassOrder::Turn::kUnreached;
    case ContainerSample::Outcome::kCut:
      return PassOrder::Turn::kCut;
    case ContainerSample::Outcome::kSampled:
    case ContainerSample::Outcome::kFailed:
      break;
  }
  return PassOrder::Turn::kServed;
}

void ContainerCollector::finishPass(const std::vector<ContainerSummary>& containers,
                                    const std::vector<ContainerSample>& samples,
                                    const PassReport& report) {
  std::vector<std::pair<std::string, PassOrder::Turn>> turns;
  turns.reserve(samples.size());
  for (size_t i = 0; i < samples.size(); ++i) {
    turns.emplace_back(containers[i].ID, TurnOf(samples[i].outcome));
  }
  const int cut_in_a_row = pass_order_.Finish(turns);
  if (report.past_deadline == 0) return;
  std::string line = utils::Sprintf("Scrape deadline reached: %d of %d containers left out",
                                    report.past_deadline, report.listed);
  if (cut_in_a_row > 1) line += utils::Sprintf(" (cut short in %d passes in a row)", cut_in_a_row);
  Log(line);
}

void ContainerCollector::Collect(prom::Sink& sink, const prom::Pass& pass) {
  const std::shared_ptr<const Configured> configured = Current();
  if (!configured->settings.CoalesceScrapes) return collectPass(*configured, pass, sink);
  auto own_pass = [&](prom::Sink& recording) { collectPass(*configured, pass, recording); };
  if (!coalescer_.Collect(sink, pass.deadline, own_pass)) {
    Log("Scrape deadline reached: the collection pass it joined had not ended");
  }
}

void ContainerCollector::collectEvents(const Configured& configured, prom::Sink& sink,
                                       PassLabelBudget& budget) {
  std::vector<TrackedContainer> containers = events_.Containers();
  const size_t left_out_before = budget.left_out();
  // The latest first: when the bound leaves some out, they are those whose events are oldest,
  // as when the tracker's own bound is reached.
  for (auto tracked = containers.rbegin(); tracked != containers.rend(); ++tracked) {
    ContainerMetrics record;
    record.ID = std::move(tracked->ID);
    record.Name = std::move(tracked->Name);
    record.Image = std::move(tracked->Image);
    record.EngineLabels = std::move(tracked->LabelValues);
    record.Events = tracked->Counts;
    // Their labels come from the event lines: bounded as those of the listed containers.
    if (utils::Error err = RecordBeyondBounds(record)) {
      Log(ContainerLeftOutLine(record.ID, err));
      continue;
    }
    budget.SendEvents(configured.families, record, sink);
  }
  if (const size_t left_out = budget.left_out() - left_out_before; left_out > 0) {
    Log(budget.LeftOutLine(left_out, containers.size()));
  }
}

void ContainerCollector::collectPass(const Configured& configured, const prom::Pass& pass,
                                     prom::Sink& sink) {
  const Clock::time_point started = Clock::now();
  PassReport report;
  PassLabelBudget label_budget;
  collectContainers(configured, pass, sink, label_budget, report);
  if (configured.families.Serves(Group::kEvents)) {
    collectEvents(configured, sink, label_budget);
    EventWatch* watch = Watch();
    report.events_up = watch && watch->Up();
  }
  report.duration_seconds = SecondsSince(started);
  if (configured.settings.SelfMetrics) self_metrics_.Send(report, sink);
}

utils::Result<std::shared_ptr<ContainerCollector>> NewContainerCollector(
    const engine::Environment& env, engine::ClientOptions options) {
  auto client = engine::EngineClient::FromEnvironment(env, options);
  if (!client) return client.error();
  return std::make_shared<ContainerCollector>(std::make_unique<ApiSource>(std::move(*client)));
}

std::shared_ptr<ContainerCollector> NewContainerCollectorOrExit() {
  auto collector = NewContainerCollector();
  if (!collector)
    ErrorLog().Fatal(utils::Sprintf("Failed to create collector: %v", collector.error()));
  return std::move(*collector);
}

}  // namespace metrics
