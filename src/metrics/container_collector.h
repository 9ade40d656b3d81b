// The container statistics collector: on every pass it lists the running containers, reads
// one sample of the counters of each watched one from its source, with at most
// `stats_concurrency` containers sampled at once, and hands over 5 gauges per container plus 8 per
// network interface (no CPU gauge for a container without an earlier sample to compare with), the
// families of the groups the `containers` section adds (with one inspect request per container for
// the lifecycle group, and one more list request for the state group), and, when asked, the
// exporter's own figures about the pass. A scrape's deadline ends the pass early; the containers
// not sampled by then are left out, and the next pass samples them first.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "metrics/collector_config.h"
#include "metrics/container_figures.h"
#include "metrics/container_summary.h"
#include "metrics/cpu_history.h"
#include "metrics/details_cache.h"
#include "metrics/engine/client.h"
#include "metrics/engine/environment.h"
#include "metrics/event_tracker.h"
#include "metrics/event_watch.h"
#include "metrics/family_set.h"
#include "metrics/pass_coalescer.h"
#include "metrics/pass_order.h"
#include "metrics/self_metrics.h"
#include "metrics/stats_source.h"
#include "pkg/utils/result.h"
#include "pkg/utils/worker_pool.h"
#include "platform/prom/collector.h"
#include "platform/prom/desc.h"
#include "platform/prom/metric.h"
#include "platform/prom/pass.h"

namespace metrics {

class PassLabelBudget;

// Where a collector stands among the engines one exporter watches.
struct EngineSlot {
  // The engine's name: its samples carry it as their `engine` label, its log lines begin with
  // "engine NAME: ". Empty for the one engine DOCKER_HOST names, whose samples and lines carry
  // none.
  std::string name;
  // The threads the stats requests of every engine's passes share; null: a set of the
  // collector's own, sized by Configure.
  std::shared_ptr<utils::WorkerPool> stats_threads;
};

class ContainerCollector : public prom::Collector {
 public:
  explicit ContainerCollector(std::unique_ptr<StatsSource> source, EngineSlot slot = {});
  // Ends the event stream, when one is watched.
  ~ContainerCollector() override;

  // One collection pass, bounded by the current pass of the calling thread.
  void Collect(prom::Sink& sink) override { Collect(sink, prom::CurrentPass()); }
  // One collection pass. Failures are logged on the plain error log and leave out the
  // container concerned, or the whole pass when the list cannot be had.
  void Collect(prom::Sink& sink, const prom::Pass& pass);
  // Takes the engine and containers sections' settings for the passes that start afterwards;
  // `max_concurrent_scrapes` (0: no cap) sizes the threads their stats requests share, when
  // they are the collector's own.
  void Configure(const CollectorConfig& config, int64_t max_concurrent_scrapes = 0);
  // Keeps at most `n` connections to the engine idle between passes (Configure keeps
  // `stats_concurrency`).
  void SetMaxIdle(size_t n);
  // The engine's name, "" for the one engine DOCKER_HOST names.
  const std::string& Name() const { return name_; }
  // True when the last pass could not list the containers.
  bool EngineDown() const { return engine_down_.load(std::memory_order_relaxed); }
  // The `stats_concurrency` of the settings taken last.
  int64_t StatsConcurrency() const { return Current()->settings.StatsConcurrency; }
  // Sends each served family's descriptor once: by default the 13.
  void Describe(const std::function<void(const prom::Desc&)>& send) const;
  // Hands over the samples of one container: by default 5, then 8 per interface.
  void setPrometheusMetrics(const ContainerMetrics& record, prom::Sink& sink) const;
  // The descriptor under `key` ("cpuUsagePercent", …), or null when it is not served.
  const prom::Desc* Descriptor(std::string_view key) const;

 private:
  // How one container of a pass ended.
  struct ContainerSample {
    // kPastDeadline: the deadline came before its request; kCut: it cut the request.
    enum class Outcome { kSampled, kFailed, kPastDeadline, kCut };
    Outcome outcome = Outcome::kPastDeadline;
    // When sampled; on the heap of its own, so that the records of a long pass go one by one
    // once handed over.
    std::unique_ptr<ContainerMetrics> record;
  };
  static PassOrder::Turn TurnOf(ContainerSample::Outcome outcome);

  // One configuration taken, with the families it serves.
  struct Configured {
    Configured(const CollectorConfig& config, const std::string& engine,
               std::shared_ptr<StatsSource> api);
    const CollectorConfig settings;
    const FamilySet families;
    // The source its `stats_source` chose, over the engine's API.
    const std::shared_ptr<StatsSource> source;
    const ListMembers listed;  // what the served families and the rules use of the list
  };

  std::shared_ptr<const Configured> Current() const;
  // One pass of its own: the containers, then the exporter's own figures when asked.
  void collectPass(const Configured& configured, const prom::Pass& pass, prom::Sink& sink);
  // The running containers, or nothing after logging why.
  std::optional<std::vector<ContainerSummary>> listContainersOrLog(const Configured& configured,
                                                                   const prom::Pass& pass);
  // Lists, samples and hands over the containers within `budget`; fills `report`.
  void collectContainers(const Configured& configured, const prom::Pass& pass, prom::Sink& sink,
                         PassLabelBudget& budget, PassReport& report);
  // Lists every container and hands over the counts by state.
  void collectStates(const Configured& configured, const prom::Pass& pass, prom::Sink& sink);
  // One sample of each container, in the order given, with at most
  // `settings.StatsConcurrency` containers sampled at once.
  std::vector<ContainerSample> sampleContainers(const std::vector<ContainerSummary>& containers,
                                                const Configured& configured,
                                                const prom::Pass& pass);
  // Reads one container's sample from the configuration's source, completed by what the list and
  // the inspect reply tell of it as far as the served families need it; logs its failure, a failed
  // allocation included.
  ContainerSample sampleContainer(const ContainerSummary& container, const Configured& configured,
                                  const SampleRequest& request, const prom::Pass& pass) noexcept;
  ContainerSample sampleContainerOrThrow(const ContainerSummary& container,
                                         const Configured& configured, const SampleRequest& request,
                                         const prom::Pass& pass);
  // Logs the failure `e` of sampling `container`, if the line can be had.
  void logThrown(const ContainerSummary& container, const std::exception& e) const noexcept;
  // The samples of `containers[first, last)` into `samples`, their stats requests all at once;
  // a failed allocation costs the batch.
  void sampleBatch(const std::vector<ContainerSummary>& containers, size_t first, size_t last,
                   const Configured& configured, const SampleRequest& request,
                   const prom::Pass& pass, std::vector<ContainerSample>& samples) noexcept;
  void sampleBatchOrThrow(const std::vector<ContainerSummary>& containers, size_t first,
                          size_t last, const Configured& configured, const SampleRequest& request,
                          const prom::Pass& pass, std::vector<ContainerSample>& samples);
  // The sample of a container that is not to be asked for (the deadline has come, or the list
  // gave it beyond the output's bounds), or nothing.
  std::optional<ContainerSample> notAsked(const ContainerSummary& container,
                                          const prom::Pass& pass) const;
  // The sample made of the source's answer for `container`.
  ContainerSample sampleFrom(const ContainerSummary& container,
                             SourceResult<ContainerCounters> counters, const Configured& configured,
                             const SampleRequest& request, const prom::Pass& pass);
  // Adds the list's and the inspect reply's figures that the served families need.
  void completeRecord(const ContainerSummary& container, const Configured& configured,
                      const prom::Pass& pass, ContainerMetrics& record);
  // The container's details from the source; logs their failure.
  std::optional<ContainerDetails> inspectContainer(const ContainerSummary& container,
                                                   const Configured& configured,
                                                   const prom::Pass& pass);
  // `counters`, completed by the container's sample of an earlier pass when they carry no
  // previous sample of their own.
  ContainerCounters withHistory(ContainerCounters counters, const std::string& id);
  // Logs `line` on the plain error log, after the engine's name when it has one.
  void Log(std::string_view line) const;
  // Hands over the event families' samples of every container the events told of, within
  // `budget`: those of the latest events first.
  void collectEvents(const Configured& configured, prom::Sink& sink, PassLabelBudget& budget);
  // An event named container `id`: what is kept of it is asked again.
  void containerChanged(const std::string& id);
  // The event stream's watch, once the events group was configured; null before.
  EventWatch* Watch() const;
  // Logs the summary of a pass the deadline cut short and notes which containers it left out.
  void finishPass(const std::vector<ContainerSummary>& containers,
                  const std::vector<ContainerSample>& samples, const PassReport& report);

  const std::string name_;
  const std::string log_prefix_;  // "engine NAME: ", or "" without a name
  const SelfMetrics self_metrics_;
  // The engine's API, shared by all passes and by the sources over it; safe for concurrent use.
  const std::shared_ptr<StatsSource> api_;
  CpuHistory cpu_history_;  // shared by all passes; locks on its own
  PassOrder pass_order_;    // shared by all passes; locks on its own
  // The threads the stats requests of all passes share, beside each pass's own thread.
  const std::shared_ptr<utils::WorkerPool> stats_threads_;  // thread-safe
  const bool owns_stats_threads_;                           // sized by Configure
  PassCoalescer coalescer_;                                 // thread-safe
  EventTracker events_;                   // thread-safe: the watch counts, every pass reads
  std::atomic<bool> engine_down_{false};  // set by every pass, read by the engine set
  DetailsCache details_;  // thread-safe: with the events group, the inspect answers kept

  // Guards current_ and taken_: set-up writes, each pass takes current_. A pass's samples point
  // at its configuration's descriptors until the gather that follows it ends, so no
  // configuration taken is ever freed.
  mutable std::mutex settings_mu_;
  std::shared_ptr<const Configured> current_;
  std::vector<std::shared_ptr<const Configured>> taken_;
  // Made and started by the first configuration with the events group, then kept; guarded by
  // settings_mu_ (the pointer; the watch itself is thread-safe).
  std::unique_ptr<EventWatch> watch_;
};

// The threads the stats requests of all passes share beside each pass's own: as many as
// `max_concurrent_scrapes` passes (2 when scrapes are not capped, as for a pair of Prometheus
// servers) need for `stats_concurrency` requests each, but no more than
// kMaxSharedStatsThreads, unless one pass alone needs more.
inline constexpr size_t kMaxSharedStatsThreads = 128;
size_t StatsThreadsFor(int64_t stats_concurrency, int64_t max_concurrent_scrapes);
// The stats threads that engine passes of the given `stats_concurrency` values share: the
// passes of one scrape (all but the one on the scrape's thread) and their stats requests beyond
// one each, times `max_concurrent_scrapes` (2 when scrapes are not capped), but no more than
// kMaxSharedStatsThreads, unless one engine's pass alone needs more.
size_t SharedStatsThreadsFor(const std::vector<int64_t>& stats_concurrency,
                             int64_t max_concurrent_scrapes);

// The deadline of one engine request of a pass: its own time-out, or the pass's deadline when
// that comes first.
std::chrono::steady_clock::time_point RequestDeadline(std::chrono::nanoseconds request_timeout,
                                                      const prom::Pass& pass);
// True once the pass's deadline has come.
bool PassIsOver(const prom::Pass& pass);

// How many stats requests of a pass go at once on one connection: as many as spread the
// `containers` over the `workers`, but at most `pipeline`.
size_t StatsBatchSize(size_t containers, size_t workers, int64_t pipeline);
// What a pass configured by `config` uses of the list of running containers: the names, the
// image and creation time for the info group and the image rules, the labels it copies or the
// rules name.
ListMembers ListMembersFor(const CollectorConfig& config, const FamilySet& families);
// True when `error` is a request that the pass's deadline may have cut short, and it has come.
bool CutByDeadline(const SourceError& error, const prom::Pass& pass);

// Sets up the engine client from `env` as the collector's source and builds the descriptors;
// does not contact the engine. Gives the client's set-up error unchanged.
utils::Result<std::shared_ptr<ContainerCollector>> NewContainerCollector(
    const engine::Environment& env = engine::ProcessEnvironment(),
    engine::ClientOptions options = {});

// Program initialisation: creates the collector from the process environment; a set-up error is
// logged as "Failed to create collector: …" and ends the process with status 1.
std::shared_ptr<ContainerCollector> NewContainerCollectorOrExit();

}  // namespace metrics
