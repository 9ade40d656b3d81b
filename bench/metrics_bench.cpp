// What the container collector costs: decoding one real stats reply, one stats request through
// the engine client, and a whole pass over 1,000 simulated containers, the requests each
// against their floor: a bare blocking socket loop making the same requests over one
// connection to the same simulated engine.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "bare_engine_loop.h"
#include "metrics/container_collector.h"
#include "metrics/container_inspect.h"
#include "metrics/container_list.h"
#include "metrics/container_stats.h"
#include "metrics/family_set.h"
#include "platform/prom/handler.h"
#include "platform/prom/registry.h"
#include "tools/engine-sim/containers.h"
#include "tools/engine-sim/simulator.h"

namespace {

// A recorded engine answer from the tests' fixtures; empty when it cannot be read.
std::string EngineSample(const std::string& name) {
  std::ifstream in(std::string(BW_FIXTURES_DIR) + "/engine-samples/" + name, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

void BM_ParseContainerStats(benchmark::State& state, const char* file) {
  const std::string body = EngineSample(file);
  if (body.empty()) state.SkipWithError((std::string("missing fixture: ") + file).c_str());
  for (auto _ : state) {
    auto record = metrics::parseContainerStats(body, "id", "name");
    benchmark::DoNotOptimize(record);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}
BENCHMARK_CAPTURE(BM_ParseContainerStats, docker_one_network,
                  "docker-20.10/15-stats-bw-peer-1-v1.41.body");
BENCHMARK_CAPTURE(BM_ParseContainerStats, docker_two_networks,
                  "docker-20.10/21-stats-two-networks-v1.41.body");

void BM_DecodeContainerInspect(benchmark::State& state, const char* file) {
  const std::string body = EngineSample(file);
  if (body.empty()) state.SkipWithError((std::string("missing fixture: ") + file).c_str());
  for (auto _ : state) {
    auto details = metrics::DecodeContainerInspect(body);
    benchmark::DoNotOptimize(details);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}
BENCHMARK_CAPTURE(BM_DecodeContainerInspect, docker_26_health,
                  "docker-26/07-inspect-health-v1.45.body");

void BM_DecodeContainerList(benchmark::State& state) {
  const auto containers = enginesim::MakeContainers(static_cast<int>(state.range(0)), 0);
  std::string body;
  enginesim::AppendListBody(body, containers, enginesim::Style::kDocker,
                            enginesim::WallClock::now());
  for (auto _ : state) {
    auto list = metrics::DecodeContainerList(body);
    benchmark::DoNotOptimize(list);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_DecodeContainerList)->Arg(1000)->Unit(benchmark::kMicrosecond);

// A simulated engine on a Unix socket in a temporary directory, for one benchmark.
class Engine {
 public:
  explicit Engine(int containers) {
    char dir_template[] = "/tmp/metrics-bench-XXXXXX";
    dir_ = mkdtemp(dir_template);
    auto sim = enginesim::Simulator::StartUnix(dir_ + "/engine.sock", {.containers = containers});
    if (sim.ok()) sim_ = std::move(*sim);
  }
  ~Engine() {
    sim_.reset();
    ::rmdir(dir_.c_str());
  }
  enginesim::Simulator* operator->() const { return sim_.get(); }
  explicit operator bool() const { return sim_ != nullptr; }
  std::string socket() const { return dir_ + "/engine.sock"; }

 private:
  std::string dir_;
  std::unique_ptr<enginesim::Simulator> sim_;
};

// Keeps the samples of a pass, as a gather does until it encodes them.
class KeepingSink : public prom::Sink {
 public:
  void Send(prom::ConstMetric metric) override { samples.push_back(std::move(metric)); }
  std::vector<prom::ConstMetric> samples;
};

// Handing over one container's 13 samples (one interface) to a sink that keeps them.
void BM_SetPrometheusMetrics(benchmark::State& state) {
  auto collector = metrics::NewContainerCollector([](const char*) { return std::string(); });
  if (!collector.ok()) return state.SkipWithError(collector.error().message().c_str());
  auto record = metrics::parseContainerStats(
      EngineSample("docker-20.10/15-stats-bw-peer-1-v1.41.body"),
      "54564b996fc0341c6320ed6b503bdc2dd3f1d7b3f1e2af8357223f5773af347f", "bw-peer-1");
  if (!record)
    return state.SkipWithError("missing fixture: docker-20.10/15-stats-bw-peer-1-v1.41.body");
  KeepingSink sink;
  for (auto _ : state) {
    if (sink.samples.size() >= 13000) sink.samples.clear();
    (*collector)->setPrometheusMetrics(*record, sink);
  }
}
BENCHMARK(BM_SetPrometheusMetrics);

// Collection passes over 1,000 simulated containers with `config`; counts the samples of the
// last pass.
void RunPasses(benchmark::State& state, const metrics::CollectorConfig& config) {
  Engine engine(static_cast<int>(state.range(0)));
  if (!engine) return state.SkipWithError("simulator did not start");
  auto collector = metrics::NewContainerCollector([&](const char* name) {
    return std::string(name) == "DOCKER_HOST" ? engine->DockerHost() : "";
  });
  if (!collector.ok()) return state.SkipWithError(collector.error().message().c_str());
  (*collector)->Configure(config);
  size_t samples = 0;
  for (auto _ : state) {
    KeepingSink sink;
    (*collector)->Collect(sink);
    samples = sink.samples.size();
  }
  state.counters["samples"] = static_cast<double>(samples);
  state.counters["connections"] = engine->Connections();
}

void BM_CollectorPass(benchmark::State& state) { RunPasses(state, {}); }
BENCHMARK(BM_CollectorPass)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();

// One scrape's own work without its engine requests, for 1,000 containers whose replies have
// come: decoding each stats reply, handing the samples of the served families over, gathering
// and writing the text page. Run with the default families and with every group of the
// `containers` section (two compose labels on container_info), so the CPU times compare the
// extra work of the groups alone; the requests they add (one inspect per container, one more
// list) are left out, their replies decoded beforehand, or (every_group_decoding_inspect)
// decoded within the scrape. The body counter is the text page's size.
class RepliesCollector : public prom::Collector {
 public:
  RepliesCollector(const metrics::ContainersConfig& config, int containers, bool decode_inspect)
      : config_(config), families_(config), decode_inspect_(decode_inspect) {
    const auto synthetic = enginesim::MakeContainers(containers, 0);
    for (const enginesim::SyntheticContainer& c : synthetic) {
      Replies& r = replies_.emplace_back();
      r.summary = {c.id,
                   c.name,
                   "docker.io/library/nginx:1.25",
                   c.created,
                   "running",
                   {{"com.docker.compose.project", "shop"},
                    {"com.docker.compose.service", "web-" + std::to_string(c.index % 7)}}};
      enginesim::AppendStatsBody(r.stats, c, 5, {enginesim::Style::kDocker, 2, false},
                                 enginesim::WallClock::now());
      enginesim::AppendInspectBody(r.inspect, c, enginesim::Style::kDocker);
      auto details = metrics::DecodeContainerInspect(r.inspect);
      if (details) r.details = std::move(*details);
    }
  }
  void Collect(prom::Sink& sink) override {
    const bool inspect = families_.Serves(metrics::Group::kLifecycle);
    for (const Replies& r : replies_) {
      auto counters = metrics::DecodeContainerStats(r.stats);
      if (!counters) continue;
      metrics::ContainerMetrics record =
          metrics::ContainerMetricsFrom(*counters, r.summary.ID, metrics::ContainerName(r.summary));
      record.Image = r.summary.Image;
      record.CreatedSeconds = static_cast<double>(r.summary.Created);
      for (const std::string& key : config_.Labels) {
        const std::string* value = metrics::LabelValue(r.summary, key);
        record.EngineLabels.push_back(value ? *value : "");
      }
      if (inspect && decode_inspect_) {
        auto details = metrics::DecodeContainerInspect(r.inspect);
        if (details) record.Details = std::move(*details);
      } else if (inspect) {
        record.Details = r.details;
      }
      families_.Send(record, sink);
    }
  }

 private:
  struct Replies {
    metrics::ContainerSummary summary;
    std::string stats, inspect;
    std::optional<metrics::ContainerDetails> details;
  };
  const metrics::ContainersConfig config_;
  const metrics::FamilySet families_;
  const bool decode_inspect_;
  std::vector<Replies> replies_;
};

void BM_ScrapeWithoutRequests(benchmark::State& state, bool every_group, bool decode_inspect) {
  metrics::ContainersConfig config;
  if (every_group) {
    config.Families.set();
    config.Families.reset(static_cast<size_t>(metrics::Group::kState));  // no figure per container
    config.Labels = {"com.docker.compose.project", "com.docker.compose.service"};
  }
  prom::Registry registry;
  auto collector = std::make_shared<RepliesCollector>(config, 1000, decode_inspect);
  if (registry.Register(collector)) return state.SkipWithError("register failed");
  size_t body = 0;
  for (auto _ : state) {
    prom::Reply reply = prom::ServeMetrics(registry, "text/plain", "");
    body = reply.body.size();
    benchmark::DoNotOptimize(reply);
  }
  state.counters["body_bytes"] = static_cast<double>(body);
}
BENCHMARK_CAPTURE(BM_ScrapeWithoutRequests, default_families, false, false)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ScrapeWithoutRequests, every_group, true, false)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ScrapeWithoutRequests, every_group_decoding_inspect, true, true)
    ->Unit(benchmark::kMillisecond);

// A whole pass with every group on, the requests included: one inspect request per container
// and one more list request beside the stats requests.
void BM_CollectorPassEveryGroup(benchmark::State& state) {
  metrics::CollectorConfig config;
  config.Containers.Families.set();
  config.Containers.Labels = {"com.docker.compose.project", "com.docker.compose.service"};
  RunPasses(state, config);
}
BENCHMARK(BM_CollectorPassEveryGroup)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();

// The engine client alone: the same requests as the floor, through EngineClient::Get.
void BM_EngineClientRequests(benchmark::State& state) {
  Engine engine(static_cast<int>(state.range(0)));
  if (!engine) return state.SkipWithError("simulator did not start");
  auto client = metrics::engine::EngineClient::FromEnvironment([&](const char* name) {
    return std::string(name) == "DOCKER_HOST" ? engine->DockerHost() : "";
  });
  if (!client.ok()) return state.SkipWithError(client.error().message().c_str());
  std::vector<std::string> paths;
  for (const auto& c : engine->Containers()) paths.push_back("/containers/" + c.id + "/stats");
  for (auto _ : state) {
    if (!(*client)->Get("/containers/json").ok()) state.SkipWithError("list failed");
    for (const std::string& path : paths) {
      if (!(*client)->Get(path, "stream=0").ok()) state.SkipWithError("stats failed");
    }
  }
}
BENCHMARK(BM_EngineClientRequests)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();

// The floor: the same requests over one bare blocking connection, each body read and dropped.
void BM_ClientLoopFloor(benchmark::State& state) {
  Engine engine(static_cast<int>(state.range(0)));
  if (!engine) return state.SkipWithError("simulator did not start");
  std::vector<std::string> targets = {"/v1.41/containers/json"};
  for (const auto& c : engine->Containers()) {
    targets.push_back("/v1.41/containers/" + c.id + "/stats?stream=0");
  }
  bench::BareEngineLoop loop(engine.socket());
  if (!loop.ok()) return state.SkipWithError("cannot connect");
  std::string body;
  for (auto _ : state) {
    for (const std::string& target : targets) {
      if (!loop.Get(target, body)) state.SkipWithError("request failed");
    }
  }
  state.counters["connections"] = engine->Connections();
}
BENCHMARK(BM_ClientLoopFloor)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();

// One stats request through EngineClient::Get, against the same request from the bare loop.
void BM_OneStatsRequest(benchmark::State& state) {
  Engine engine(1);
  if (!engine) return state.SkipWithError("simulator did not start");
  auto client = metrics::engine::EngineClient::FromEnvironment([&](const char* name) {
    if (std::string(name) == "DOCKER_API_VERSION") return std::string("1.41");
    return std::string(name) == "DOCKER_HOST" ? engine->DockerHost() : "";
  });
  if (!client.ok()) return state.SkipWithError(client.error().message().c_str());
  const std::string path = "/containers/" + engine->Containers()[0].id + "/stats";
  for (auto _ : state) {
    auto body = (*client)->Get(path, "stream=0");
    if (!body.ok()) state.SkipWithError("stats failed");
    benchmark::DoNotOptimize(body);
  }
}
BENCHMARK(BM_OneStatsRequest)->UseRealTime();

void BM_OneStatsRequestFloor(benchmark::State& state) {
  Engine engine(1);
  if (!engine) return state.SkipWithError("simulator did not start");
  const std::string target = "/v1.41/containers/" + engine->Containers()[0].id + "/stats?stream=0";
  bench::BareEngineLoop loop(engine.socket());
  if (!loop.ok()) return state.SkipWithError("cannot connect");
  std::string body;
  for (auto _ : state) {
    if (!loop.Get(target, body)) state.SkipWithError("request failed");
    benchmark::DoNotOptimize(body);
  }
}
BENCHMARK(BM_OneStatsRequestFloor)->UseRealTime();

}  // namespace
