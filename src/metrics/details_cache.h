// The lifecycle group's inspect answers kept per container while the engine's event stream
// says the container has not changed: an answer is asked again when an event names the
// container, when the stream went down since it was asked, or once it is kMaxDetailsAge old.
// Without the event stream nothing is kept and every pass inspects, as it always did.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "metrics/container_details.h"
#include "metrics/container_summary.h"
#include "pkg/utils/mutex.h"

namespace metrics {

// The oldest an inspect answer is served.
inline constexpr std::chrono::minutes kMaxDetailsAge{5};

class DetailsCache {
 public:
  using Clock = std::chrono::steady_clock;

  // What a pass knows of the stream when it asks: how often it ended so far.
  struct Asked {
    uint64_t generation = 0;  // of the container's entry: an event since makes the answer stale
    uint64_t outages = 0;
  };

  // The answer kept for `id`, when it is still good at `now` with the stream having ended
  // `outages` times; else nothing, and `asked` says what to Put the new answer with.
  std::optional<ContainerDetails> Find(const std::string& id, uint64_t outages,
                                       Clock::time_point now, Asked& asked);
  // Keeps `details` for `id`, unless an event named it since `asked` was taken.
  void Put(const std::string& id, const Asked& asked, ContainerDetails details,
           Clock::time_point now);
  // An event named `id`: its answer is stale.
  void Forget(const std::string& id);
  // Drops the entries of containers that are not in `listed`.
  void Retain(const std::vector<ContainerSummary>& listed);
  size_t size() const;

 private:
  struct Entry {
    uint64_t generation = 0;
    std::optional<ContainerDetails> details;
    uint64_t outages = 0;
    Clock::time_point asked_at;
  };
  mutable utils::Mutex mu_;  // the worker threads of every pass and the event stream's thread
  std::unordered_map<std::string, Entry> entries_ GUARDED_BY(mu_);  // by container ID
};

}  // namespace metrics
