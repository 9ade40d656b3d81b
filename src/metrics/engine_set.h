// The engines one exporter watches, as one collector. By default that is the one engine
// DOCKER_HOST names, whose samples carry no engine label. With an engines list it is each
// listed engine under its name, and each socket that a listed path with wildcards matches,
// looked for again at every scrape: one that appears is watched from that scrape on, one that
// goes away is dropped with its series. A scrape collects every engine at once, on its own
// thread and on the stats threads all engines share, under the scrape's one deadline; an engine
// that fails costs its own series only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "metrics/collector_config.h"
#include "metrics/container_collector.h"
#include "metrics/engine/client.h"
#include "metrics/engine/environment.h"
#include "pkg/utils/mutex.h"
#include "pkg/utils/result.h"
#include "pkg/utils/worker_pool.h"
#include "platform/prom/collector.h"

namespace metrics {

// The most engines watched at once, those the wildcard paths match included.
inline constexpr size_t kMaxEngines = 256;
// The longest engine name, in bytes.
inline constexpr size_t kMaxEngineNameBytes = 64;
// Connections kept idle between scrapes, over all engines: each keeps its share of them, at
// least one, at most its stats_concurrency.
inline constexpr size_t kMaxIdleEngineConnections = 256;

// True for a usable engine name: 1 to kMaxEngineNameBytes letters, digits, ".", "_" and "-".
bool IsEngineName(std::string_view name);

// One engine of an engines list; when the path of a unix:// `host` holds wildcards, the engines
// its matches are, each named `name`, "-" and what the wildcards matched.
struct EngineTarget {
  std::string name{};
  std::string host{};       // as DOCKER_HOST writes it
  std::string cert_path{};  // as DOCKER_CERT_PATH: TLS when set
  bool tls_verify = true;
  CollectorConfig settings{};
};

// An engine of the list left out, and why.
struct EngineProblem {
  std::string name;
  utils::Error error;
};

class EngineSet : public prom::Collector {
 public:
  // `single`: the collector of the engine DOCKER_HOST names, served while no list is given.
  explicit EngineSet(std::shared_ptr<ContainerCollector> single);

  // One scrape of every engine, bounded by the current pass of the calling thread.
  void Collect(prom::Sink& sink) override;
  // Without `engines`, the single engine takes `config`; with them, each engine takes its own
  // settings, made from `env` for what the environment still gives with a list (proxies, the
  // system's certificates; never DOCKER_HOST, DOCKER_CERT_PATH or DOCKER_API_VERSION).
  // `max_concurrent_scrapes` sizes the stats threads. Gives the engines that cannot be
  // watched (an address that cannot be parsed, TLS files that cannot be read).
  std::vector<EngineProblem> Configure(
      const CollectorConfig& config, int64_t max_concurrent_scrapes,
      const std::vector<EngineTarget>& engines = {},
      const engine::Environment& env = engine::ProcessEnvironment(),
      engine::ClientOptions options = {});
  // The engines watched now, wildcard paths looked for anew; empty without a list.
  std::vector<std::shared_ptr<ContainerCollector>> Engines();
  // The stats threads the engines share now at most.
  size_t MaxStatsThreads() const { return threads_->MaxThreads(); }

 private:
  // A listed path with wildcards, and the engines found through it.
  struct Pattern {
    EngineTarget target;
    std::string path;  // of the unix:// host
  };
  struct Found {
    std::string address;
    std::shared_ptr<ContainerCollector> collector;
  };
  // A socket a pattern matched at this scrape.
  struct Match {
    std::string name;
    std::string address;
    const Pattern* pattern;  // in the caller's copy of the patterns
  };

  // The collector of the engine `name` of `target` at `host`, or why there is none.
  utils::Result<std::shared_ptr<ContainerCollector>> NewEngine(const EngineTarget& target,
                                                               const std::string& name,
                                                               const std::string& host)
      REQUIRES(mu_);
  // The sockets the patterns match now; `notes` gets what the walk could not see.
  static std::vector<Match> Look(const std::vector<Pattern>& patterns,
                                 std::vector<std::string>& notes);
  // Makes found_ what `matches` say, naming what changed in `lines`.
  void Update(const std::vector<Match>& matches, std::vector<std::string>& lines) REQUIRES(mu_);
  // The engines watched, fixed ones first; resizes the shared threads and idle connections
  // when they changed.
  std::vector<std::shared_ptr<ContainerCollector>> Watched() REQUIRES(mu_);
  // One engine's pass; what it throws costs that engine only.
  static void CollectEngine(ContainerCollector& engine, prom::Sink& sink, const prom::Pass& pass);

  const std::shared_ptr<ContainerCollector> single_;
  // The threads of every engine's pass and of their stats requests, beside each scrape's own.
  const std::shared_ptr<utils::WorkerPool> threads_ = std::make_shared<utils::WorkerPool>(0);

  // Guards what follows: Configure writes it at set-up, every scrape reads it and updates the
  // engines found.
  utils::Mutex mu_;
  bool listed_ GUARDED_BY(mu_) = false;
  int64_t max_concurrent_scrapes_ GUARDED_BY(mu_) = 0;
  engine::Environment env_ GUARDED_BY(mu_);
  engine::ClientOptions options_ GUARDED_BY(mu_);
  std::vector<std::shared_ptr<ContainerCollector>> fixed_ GUARDED_BY(mu_);
  std::vector<Pattern> patterns_ GUARDED_BY(mu_);
  std::map<std::string, Found> found_ GUARDED_BY(mu_);  // by name
  std::vector<std::string> notes_ GUARDED_BY(mu_);      // of the last look, logged when new
  std::vector<const ContainerCollector*> sized_for_ GUARDED_BY(mu_);
};

}  // namespace metrics
