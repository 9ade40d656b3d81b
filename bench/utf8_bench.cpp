// UTF-8 checks over texts shaped like label values: container names and ids (ASCII), and names
// with accents and CJK characters.
#include <benchmark/benchmark.h>

#include <string>

#include "pkg/utils/utf8.h"

namespace {

std::string Text(int64_t kind) {
  std::string unit = kind == 0 ? "web-frontend-7f9c2d1a" : "caf\xc3\xa9-\xe4\xb8\xad\xe6\x96\x87-x";
  std::string text;
  while (text.size() < 64) text += unit;
  return text;
}

void BM_IsValidUtf8(benchmark::State& state) {
  const std::string text = Text(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(utils::IsValidUtf8(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_ReplaceInvalidUtf8(benchmark::State& state) {
  const std::string text = Text(state.range(0)) + "\xff";
  for (auto _ : state) benchmark::DoNotOptimize(utils::ReplaceInvalidUtf8(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

}  // namespace

// Argument 0: ASCII; 1: mixed two- and three-byte sequences.
BENCHMARK(BM_IsValidUtf8)->Arg(0)->Arg(1);
BENCHMARK(BM_ReplaceInvalidUtf8)->Arg(0)->Arg(1);
