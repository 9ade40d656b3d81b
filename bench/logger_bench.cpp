// The cost of a line the threshold drops, of a line written to the log file, and of the pure
// parts (line formats, byte-size parser).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "pkg/logger/byte_size.h"
#include "pkg/logger/console_format.h"
#include "pkg/logger/file_format.h"
#include "pkg/logger/file_rotator.h"
#include "pkg/logger/logger.h"

namespace {

class ScratchDir {
 public:
  ScratchDir() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "bw-logger-bench-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~ScratchDir() { std::filesystem::remove_all(path_); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// A debug line at threshold info: only the threshold test runs.
void BM_DroppedDebugLine(benchmark::State& state) {
  logger::InitDefaultLog();
  std::string address = "0.0.0.0:9101";
  for (auto _ : state) logger::Debugf("Server is running on %s (%d)", address, 42);
}
BENCHMARK(BM_DroppedDebugLine);

// An info line in the file phase: time, formatting, the lock and one write to the live file.
void BM_WrittenInfoLine(benchmark::State& state) {
  ScratchDir dir;
  auto rotator =
      logger::NewFileRotator(dir.path() + "/app.log", INT64_MAX, utils::Duration{INT64_MAX});
  logger::InitDefaultLog();
  logger::Init(rotator.get(), "info");
  std::string address = "0.0.0.0:9101";
  for (auto _ : state) logger::Infof("Server is running on %s (%d)", address, 42);
  state.SetItemsProcessed(state.iterations());
  logger::InitDefaultLog();
}
BENCHMARK(BM_WrittenInfoLine);

// An info line through a small size limit, so that rotations are part of the cost.
void BM_WrittenInfoLineRotating(benchmark::State& state) {
  ScratchDir dir;
  auto rotator =
      logger::NewFileRotator(dir.path() + "/app.log", 64 * 1024, utils::Duration{INT64_MAX});
  logger::InitDefaultLog();
  logger::Init(rotator.get(), "info");
  for (auto _ : state) logger::Infof("Server is running on %s", "0.0.0.0:9101");
  logger::InitDefaultLog();
}
BENCHMARK(BM_WrittenInfoLineRotating);

void BM_FormatFileLine(benchmark::State& state) {
  std::source_location where = std::source_location::current();
  auto now = std::chrono::system_clock::now();
  for (auto _ : state) {
    logger::Record record{.level = logger::Level::kInfo,
                          .message = "Server is running on 0.0.0.0:9101",
                          .time = now,
                          .caller = &where,
                          .fields = {}};
    benchmark::DoNotOptimize(logger::FormatFileLine(record));
  }
}
BENCHMARK(BM_FormatFileLine);

void BM_FormatConsoleLine(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(logger::FormatConsoleLine(
        logger::ConsoleStyle::kPlain, logger::Level::kInfo, "brinewatch version: 1.0.0\n"));
  }
}
BENCHMARK(BM_FormatConsoleLine);

void BM_ParseByteSize(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(logger::ParseByteSize("1,500.25 MiB"));
}
BENCHMARK(BM_ParseByteSize);

}  // namespace
