// Containers that come and go, for long runs against the simulator: every period the running
// set is replaced by a fresh one of another size, and the first few of each new set answer
// slowly, fail, send a broken body or vanish before their stats are read.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "tools/engine-sim/simulator.h"

namespace enginesim {

struct ChurnOptions {
  std::chrono::milliseconds period{1000};
  // The set size cycles through max/2 ... max.
  int max_containers = 3;
  // How long the slow container of each set takes to answer its stats.
  std::chrono::milliseconds slow_stats{300};
};

class Churn {
 public:
  // Starts replacing the containers of `simulator`, which must outlive this object.
  Churn(Simulator& simulator, ChurnOptions options);
  // Stops at once.
  ~Churn();
  Churn(const Churn&) = delete;
  Churn& operator=(const Churn&) = delete;

 private:
  void Run();
  void NextSet(int round);

  Simulator& simulator_;
  const ChurnOptions options_;
  std::mutex mu_;  // guards stop_; the churn thread waits on it, the destructor sets it
  std::condition_variable cv_;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace enginesim
