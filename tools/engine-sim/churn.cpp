/*
 * Replaces a simulator's containers from a background thread, once per period, until destroyed.
 * The thread waits on a condition variable, so the destructor can set the flag, wake it and join
 * without sitting out the period.
 */
#include "tools/engine-sim/churn.h"

#include <vector>

namespace enginesim {

Churn::Churn(Simulator& simulator, ChurnOptions options)
    : simulator_(simulator), options_(options), thread_([this] { Run(); }) {}

Churn::~Churn() {
  {
    std::lock_guard lock(mu_);
    stop_ = true;
  }
  cv_.notify_all();
  thread_.join();
}

void Churn::Run() {
  std::unique_lock lock(mu_);
  for (int round = 1; !cv_.wait_for(lock, options_.period, [this] { return stop_; }); ++round) {
    NextSet(round);
  }
}

void Churn::NextSet(int round) {
  int half = options_.max_containers / 2;
  // A step prime to any small set size walks through every size in turn.
  simulator_.SetContainers(half + (round * 7) % (options_.max_containers - half + 1));
  simulator_.ClearFaults();
  std::vector<Container> set = simulator_.Containers();
  const Fault faults[] = {
      Fault::Delay(options_.slow_stats),
      Fault::Status(500, "{\"message\":\"simulated failure\"}\n"),
      Fault::MalformedJson(),
      Fault::NotFound(),
  };
  // A set of three gets the first three faults; NotFound needs a fourth container.
  for (size_t i = 0; i < set.size() && i < std::size(faults); ++i) {
    simulator_.SetFault(Route::kStats, Fault(faults[i]).ForContainer(set[i].id));
  }
}

}  // namespace enginesim
