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
#include "metrics/container_stats.h"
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

void BM_DecodeContainerList(benchmark::State& state) {
  const auto containers = enginesim::MakeContainers(static_cast<int>(state.range(0)), 0);
  std::string body;
  enginesim::AppendListBody(body, containers, enginesim::Style::kDocker,
                            enginesim::WallClock::now());
  for (auto _ : state) {
    auto list = metrics::decodeContainerList(body);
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

void BM_CollectorPass(benchmark::State& state) {
  Engine engine(static_cast<int>(state.range(0)));
  if (!engine) return state.SkipWithError("simulator did not start");
  auto collector = metrics::NewContainerCollector([&](const char* name) {
    return std::string(name) == "DOCKER_HOST" ? engine->DockerHost() : "";
  });
  if (!collector.ok()) return state.SkipWithError(collector.error().message().c_str());
  size_t samples = 0;
  for (auto _ : state) {
    KeepingSink sink;
    (*collector)->Collect(sink);
    samples = sink.samples.size();
  }
  state.counters["samples"] = static_cast<double>(samples);
  state.counters["connections"] = engine->Connections();
}
BENCHMARK(BM_CollectorPass)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();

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
