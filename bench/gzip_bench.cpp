// Compressing the text exposition of 1,000 simulated containers (one interface each, the body a
// scrape of the simulated engine gets): ISA-L igzip's and libdeflate's gzip levels, zlib's
// default level (the level of the Go exporters), zstd, and the floor of any pass over the body,
// one copy of it. Each run prints the compressed size, so the level can be chosen by speed
// against size.
#include <benchmark/benchmark.h>
#include <isa-l/igzip_lib.h>
#include <libdeflate.h>
#include <zlib.h>

#include <cstring>
#include <memory>

#include "metrics/container_collector.h"
#include "metrics/container_stats.h"
#include "platform/prom/compressor.h"
#include "platform/prom/handler.h"
#include "tools/engine-sim/containers.h"

namespace {

constexpr int kContainers = 1000;

// Hands over the samples of simulated containers as the collector does after decoding each
// container's stats reply, without any engine round trip.
class SimulatedContainers : public prom::Collector {
 public:
  explicit SimulatedContainers(int count)
      : collector_(std::move(
            metrics::NewContainerCollector([](const char*) { return std::string(); }).value())),
        containers_(enginesim::MakeContainers(count, 0)) {}

  void Collect(prom::Sink& sink) override {
    std::string body;
    for (const enginesim::SyntheticContainer& c : containers_) {
      body.clear();
      enginesim::AppendStatsBody(body, c, 1, {}, enginesim::WallClock::now());
      auto record = metrics::parseContainerStats(body, c.id, c.name.substr(1));
      if (record) collector_->setPrometheusMetrics(*record, sink);
    }
  }

 private:
  std::shared_ptr<metrics::ContainerCollector> collector_;
  std::vector<enginesim::SyntheticContainer> containers_;
};

std::shared_ptr<prom::Registry> SimulatedRegistry() {
  auto registry = std::make_shared<prom::Registry>();
  (void)registry->Register(std::make_shared<SimulatedContainers>(kContainers));
  return registry;
}

const std::string& TextBody() {
  static const std::string body = prom::ServeMetrics(*SimulatedRegistry(), "", "").body;
  return body;
}

void Report(benchmark::State& state, size_t compressed) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * TextBody().size()));
  state.counters["text_bytes"] = static_cast<double>(TextBody().size());
  state.counters["out_bytes"] = static_cast<double>(compressed);
}

// The floor: one copy of the body into a fresh buffer.
void BM_CopyFloor(benchmark::State& state) {
  const std::string& body = TextBody();
  for (auto _ : state) {
    auto copy = std::make_unique_for_overwrite<char[]>(body.size());
    std::memcpy(copy.get(), body.data(), body.size());
    benchmark::DoNotOptimize(copy.get());
  }
  Report(state, body.size());
}
BENCHMARK(BM_CopyFloor)->Unit(benchmark::kMillisecond);

// What the exporter runs: prom::Compress at the chosen level.
void BM_Compress(benchmark::State& state, prom::Coding coding) {
  size_t size = 0;
  for (auto _ : state) {
    auto out = prom::Compress(coding, TextBody());
    if (!out) return state.SkipWithError(out.error().message().c_str());
    size = out->size();
  }
  Report(state, size);
  state.counters["level"] = coding == prom::Coding::kGzip ? prom::kGzipLevel : prom::kZstdLevel;
}
BENCHMARK_CAPTURE(BM_Compress, gzip, prom::Coding::kGzip)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Compress, zstd, prom::Coding::kZstd)->Unit(benchmark::kMillisecond);

// igzip's levels, for choosing one: each level's own buffer at its default size.
void BM_IgzipLevel(benchmark::State& state) {
  static constexpr uint32_t kLevelBufferSize[] = {0, ISAL_DEF_LVL1_DEFAULT, ISAL_DEF_LVL2_DEFAULT,
                                                  ISAL_DEF_LVL3_DEFAULT};
  const std::string& body = TextBody();
  auto level = static_cast<uint32_t>(state.range(0));
  std::string level_buffer(kLevelBufferSize[level], '\0');
  std::string out(body.size() + body.size() / 1024 + 1024, '\0');
  size_t size = 0;
  for (auto _ : state) {
    isal_zstream stream;
    isal_deflate_init(&stream);
    stream.level = level;
    stream.level_buf = reinterpret_cast<uint8_t*>(level_buffer.data());
    stream.level_buf_size = kLevelBufferSize[level];
    stream.gzip_flag = IGZIP_GZIP;
    stream.end_of_stream = 1;
    stream.next_in = reinterpret_cast<uint8_t*>(const_cast<char*>(body.data()));
    stream.avail_in = static_cast<uint32_t>(body.size());
    stream.next_out = reinterpret_cast<uint8_t*>(out.data());
    stream.avail_out = static_cast<uint32_t>(out.size());
    if (isal_deflate(&stream) != COMP_OK) return state.SkipWithError("igzip failed");
    size = stream.total_out;
  }
  Report(state, size);
}
BENCHMARK(BM_IgzipLevel)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

// libdeflate's levels, for comparison.
void BM_LibdeflateLevel(benchmark::State& state) {
  const std::string& body = TextBody();
  libdeflate_compressor* c = libdeflate_alloc_compressor(static_cast<int>(state.range(0)));
  std::string out(libdeflate_gzip_compress_bound(c, body.size()), '\0');
  size_t size = 0;
  for (auto _ : state) {
    size = libdeflate_gzip_compress(c, body.data(), body.size(), out.data(), out.size());
  }
  libdeflate_free_compressor(c);
  Report(state, size);
}
BENCHMARK(BM_LibdeflateLevel)->DenseRange(1, 4)->Arg(6)->Unit(benchmark::kMillisecond);

// zlib's default level with a gzip wrapper, as compress/gzip and the former path ran it.
void BM_ZlibDefaultLevel(benchmark::State& state) {
  const std::string& body = TextBody();
  std::string out(compressBound(body.size()) + 32, '\0');
  size_t size = 0;
  for (auto _ : state) {
    z_stream stream{};
    deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(body.data()));
    stream.avail_in = static_cast<uInt>(body.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    deflate(&stream, Z_FINISH);
    size = stream.total_out;
    deflateEnd(&stream);
  }
  Report(state, size);
}
BENCHMARK(BM_ZlibDefaultLevel)->Unit(benchmark::kMillisecond);

}  // namespace
