// YAML reading: the plain-scalar resolver alone, and a whole configuration file decoded.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "exporter/config_decode.h"
#include "platform/yaml/scalar.h"

namespace {

void BM_ResolvePlain(benchmark::State& state) {
  // Mixes numbers, words, a path, a date and an address, so that the result averages over
  // different kinds of scalar instead of one.
  const std::vector<std::string> words = {"9101",
                                          "0x1F",
                                          "1_000.5",
                                          "yes",
                                          "~",
                                          "168h",
                                          "/var/log/tarn-exporter/brinewatch-exporter.log",
                                          "2001-12-14",
                                          "-.inf",
                                          "127.0.0.1"};
  for (auto _ : state) {
    for (const std::string& w : words) benchmark::DoNotOptimize(yaml::ResolvePlain(w));
  }
  // One item is one word: ten per iteration.
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(words.size()));
}
BENCHMARK(BM_ResolvePlain);

void BM_ParseConfig(benchmark::State& state) {
  // The adjacent literals join into one document. It includes an anchor and a merge key: "other"
  // takes the entries of "log", and its own level, debug, takes precedence over the merged info.
  const std::string text =
      "log: &log\n  level: info\n  log_path: /var/log/brinewatch.log\n  max_size: 10MB\n"
      "  max_age: 168h\naddress: 127.0.0.1\nport: 9101\nmetricsPath: /metrics\n"
      "scrape_uri: unix:///var/run/docker.sock\ninsecure: false\n"
      "other:\n  <<: *log\n  level: debug\n";
  for (auto _ : state) {
    // Starts each parse from fresh defaults, so no values carry over from the previous iteration.
    // Building them is therefore part of the measured time.
    exporter::Config config = exporter::DefaultConfig();
    benchmark::DoNotOptimize(exporter::ParseConfig(text, config));
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_ParseConfig);

}  // namespace
