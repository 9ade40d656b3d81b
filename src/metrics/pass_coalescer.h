// Scrapes that arrive while a collection pass is running take that pass's samples instead of
// running a pass of their own, as a pair of Prometheus servers scraping the same exporter
// would otherwise cost the engine twice.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/prom/metric.h"

namespace metrics {

class PassCoalescer {
 public:
  using Clock = std::chrono::steady_clock;

  // When no pass is running, runs `collect` and sends what it sent to `sink`. Otherwise waits
  // for the running pass, until `deadline` at most, and sends its samples to `sink`; gives
  // false when the deadline came first (nothing is sent then).
  bool Collect(prom::Sink& sink, std::optional<Clock::time_point> deadline,
               const std::function<void(prom::Sink&)>& collect);

 private:
  // The samples of one pass, shared by the scrapes that wait for it.
  struct Outcome {
    std::vector<prom::ConstMetric> samples;
    bool done = false;
  };

  // Runs `collect` as the running pass and gives its samples to the waiting scrapes.
  void Lead(Outcome& outcome, const std::function<void(prom::Sink&)>& collect);

  std::mutex mu_;  // guards running_ and every Outcome's fields; taken by every scrape
  std::condition_variable finished_;
  std::shared_ptr<Outcome> running_;  // the pass running now, or null
};

}  // namespace metrics
