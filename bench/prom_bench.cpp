// Exposition of 1,000 containers: 5 samples per container and 8 per interface with two
// interfaces, 21,000 samples in 13 families.
#include <benchmark/benchmark.h>

#include <memory>

#include "platform/prom/container_families.h"
#include "platform/prom/exposition.h"
#include "platform/prom/gather.h"
#include "platform/prom/handler.h"

namespace prom {
namespace {

constexpr int kContainers = 1000;
// Accept value that asks for length-delimited protobuf messages instead of the text format.
constexpr const char* kDelimited =
    "application/vnd.google.protobuf;proto=io.prometheus.client.MetricFamily;encoding=delimited";

// Builds the container families once, when the collector is constructed; each Collect call then
// forwards to that same object, so the set-up is not repeated per gather.
class SampleSource : public Collector {
 public:
  void Collect(Sink& sink) override { families_.Collect(sink); }

 private:
  testing::ContainerFamilies families_{kContainers};
};

std::shared_ptr<Registry> ContainerRegistry() {
  auto registry = std::make_shared<Registry>();
  (void)registry->Register(std::make_shared<SampleSource>());
  return registry;
}

// Rendering only: the samples are gathered once, outside the timing.
void RenderBench(benchmark::State& state, const char* accept, const char* accept_encoding) {
  // The registry pointer is a temporary released at the end of this statement, so the loop below
  // works only on what the gathered result holds.
  Gathered gathered = Gather(*ContainerRegistry());
  size_t body = 0;
  for (auto _ : state) {
    Reply reply = Expose(gathered.families, accept, accept_encoding);
    // The size is that of the body as returned, so the variants can be compared by output size as
    // well as by time.
    body = reply.body.size();
    benchmark::DoNotOptimize(reply.body.data());
  }
  state.counters["body_bytes"] = static_cast<double>(body);
  // Worked out, not counted: 5 samples per container plus 8 for each of 2 interfaces is 21, times
  // 1,000 gives 21,000. Change it together with the families.
  state.counters["samples"] = 21 * kContainers;
}

void BM_Text(benchmark::State& state) { RenderBench(state, "", ""); }
void BM_TextGzip(benchmark::State& state) { RenderBench(state, "", "gzip"); }
void BM_TextZstd(benchmark::State& state) { RenderBench(state, "", "zstd"); }
void BM_Delimited(benchmark::State& state) { RenderBench(state, kDelimited, ""); }

// Making the samples, checking and sorting them.
void BM_CollectAndGather(benchmark::State& state) {
  auto registry = ContainerRegistry();
  for (auto _ : state) {
    // Declared inside the loop, so freeing the previous result is timed along with making the next
    // one.
    Gathered gathered = Gather(*registry);
    benchmark::DoNotOptimize(gathered.families.data());
  }
}

// A whole scrape as the server runs it.
void BM_ServeMetricsText(benchmark::State& state) {
  auto registry = ContainerRegistry();
  for (auto _ : state) {
    // Gathers anew in each iteration and then renders, whereas BM_Text renders families gathered
    // beforehand. The two empty strings are the same accept values that BM_Text passes.
    Reply reply = ServeMetrics(*registry, "", "");
    benchmark::DoNotOptimize(reply.body.data());
  }
}

BENCHMARK(BM_Text)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TextGzip)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TextZstd)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Delimited)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CollectAndGather)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ServeMetricsText)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace prom
