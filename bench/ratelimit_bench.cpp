// The cost of the rate-limit decision on the request thread: a take with tokens left, a refusal
// on an empty bucket, and takes from several threads at once.
#include <benchmark/benchmark.h>

#include <limits>

#include "pkg/ratelimit/ratelimiter.h"

namespace {

std::shared_ptr<ratelimit::RateLimiter> Make(int64_t size) {
  return ratelimit::NewRateLimiter(utils::Duration{utils::Duration::kHour}, size).value();
}

void BM_TakeWithTokensLeft(benchmark::State& state) {
  auto limiter = Make(std::numeric_limits<int64_t>::max());
  for (auto _ : state) benchmark::DoNotOptimize(limiter->Get());
}
BENCHMARK(BM_TakeWithTokensLeft);

void BM_RefuseOnEmptyBucket(benchmark::State& state) {
  auto limiter = Make(1);
  (void)limiter->Get();
  for (auto _ : state) benchmark::DoNotOptimize(limiter->Get());
}
BENCHMARK(BM_RefuseOnEmptyBucket);

void BM_TakeContended(benchmark::State& state) {
  static std::shared_ptr<ratelimit::RateLimiter> limiter;
  if (state.thread_index() == 0) limiter = Make(std::numeric_limits<int64_t>::max());
  for (auto _ : state) benchmark::DoNotOptimize(limiter->Get());
}
BENCHMARK(BM_TakeContended)->Threads(1)->Threads(2)->Threads(4);

}  // namespace
