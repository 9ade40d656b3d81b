// What the engine simulator costs: building one stats body, the list of 1,000 containers, and
// a whole scrape's requests (list plus one stats per container) over one kept-alive
// connection from a bare blocking client.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include "bare_engine_loop.h"

#include "tools/engine-sim/containers.h"
#include "tools/engine-sim/simulator.h"

namespace {

using namespace enginesim;

// Times the building of one container's stats body into a string reused across iterations. The
// container and the timestamp are fixed before the loop, so only the tick changes from one body to
// the next.
void BM_EngineSimStatsBody(benchmark::State& state) {
  const SyntheticContainer c = MakeContainers(1000, 0).back();
  const StatsShape shape{Style::kDocker, static_cast<int>(state.range(0)), false};
  const auto now = WallClock::now();
  std::string body;
  std::uint64_t tick = 1;
  for (auto _ : state) {
    // Empties the string that the append below extends; without this the body would grow with each
    // iteration. The capacity normally survives, so later rounds seldom allocate.
    body.clear();
    AppendStatsBody(body, c, tick++, shape, now);
    benchmark::DoNotOptimize(body.data());
  }
  // Counts each iteration at the size of the last body, which is exact only while the size does
  // not change with the tick.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
  state.counters["bytes"] = static_cast<double>(body.size());
}
BENCHMARK(BM_EngineSimStatsBody)->Arg(1)->Arg(2);

void BM_EngineSimListBody(benchmark::State& state) {
  const auto containers = MakeContainers(static_cast<int>(state.range(0)), 0);
  std::string body;
  for (auto _ : state) {
    body.clear();
    // Unlike the stats benchmark, the clock is read inside the loop, so its cost is part of the
    // result.
    AppendListBody(body, containers, Style::kDocker, WallClock::now());
    benchmark::DoNotOptimize(body.data());
  }
  state.counters["bytes"] = static_cast<double>(body.size());
}
BENCHMARK(BM_EngineSimListBody)->Arg(1000);

// One connection for every request of the loop.
void BM_EngineSimScrapeRequests(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  // A writable array, because mkdtemp replaces the trailing X characters in place.
  char dir_template[] = "/tmp/engine-sim-bench-XXXXXX";
  const std::string dir = mkdtemp(dir_template);
  auto sim = Simulator::StartUnix(dir + "/engine.sock", Options{.containers = n});
  if (!sim.ok()) {
    state.SkipWithError(sim.error().message().c_str());
    return;
  }
  // One iteration sends the list request and then one stats request per container: 1,001 requests
  // for n = 1000. The targets are built before the loop, so joining strings is not timed.
  std::vector<std::string> targets = {"/v1.41/containers/json"};
  for (const auto& c : (*sim)->Containers()) {
    targets.push_back("/v1.41/containers/" + c.id + "/stats?stream=0");
  }
  {
    // The inner block ends the client's life early: its destructor closes the socket before the
    // simulator is stopped and the directory removed.
    bench::BareEngineLoop loop(dir + "/engine.sock");
    std::string body;
    for (auto _ : state) {
      for (const std::string& target : targets) {
        if (!loop.Get(target, body)) state.SkipWithError("request failed");
      }
    }
  }
  state.counters["connections"] = (*sim)->Connections();
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * targets.size()));
  (*sim)->Stop();
  ::rmdir(dir.c_str());
}
BENCHMARK(BM_EngineSimScrapeRequests)->Arg(1000)->Unit(benchmark::kMillisecond);

}  // namespace
