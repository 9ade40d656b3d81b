// Scrapes that arrive while a collection pass is running take that pass's samples instead of
// running a pass of their own, as a pair of Prometheus servers scraping the same exporter
// would otherwise cost the engine twice. A scrape joins only a pass whose deadline is no earlier
// than its own: a pass cut short by a client that allows little time would cut short every
// scrape that joined it, so a scrape that allows more runs its own.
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

  // When a pass is running whose deadline is no earlier than `deadline` (none is the latest),
  // waits for it, until `deadline` at most, and sends its samples to `sink`; gives false when
  // the deadline came first (nothing is sent then). Otherwise runs `collect`, which keeps to
  // `deadline`, and sends what it sent to `sink`.
  bool Collect(prom::Sink& sink, std::optional<Clock::time_point> deadline,
               const std::function<void(prom::Sink&)>& collect);

 private:
  using Deadline = std::optional<Clock::time_point>;

  // The samples of one pass, shared by the scrapes that wait for it.
  struct Outcome {
    Deadline deadline;
    std::vector<prom::ConstMetric> samples;
    bool done = false;
  };

  // The running pass a scrape with `deadline` may join: of those whose deadline is no earlier,
  // the one that ends last; null when there is none.
  std::shared_ptr<Outcome> Joinable(const Deadline& deadline) const;
  // Runs `collect` as a running pass and gives its samples to the waiting scrapes.
  void Lead(const std::shared_ptr<Outcome>& outcome,
            const std::function<void(prom::Sink&)>& collect);

  std::mutex mu_;  // guards running_ and every Outcome's fields; taken by every scrape
  std::condition_variable finished_;
  // The passes running now: at most one per scrape running, as each scrape runs at most one.
  std::vector<std::shared_ptr<Outcome>> running_;
};

}  // namespace metrics
