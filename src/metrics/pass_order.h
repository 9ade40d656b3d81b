// The order in which a pass samples its containers. A pass that the scrape's deadline cuts short
// leaves out the containers it had not reached, and the engine lists them in the same order every
// time: without a change of order the same containers would be missing from every scrape. So
// each pass begins with the containers served longest ago, and among those with the ones whose
// request was sent longest ago: a container whose request the deadline cut had its turn, and
// goes after those the pass never reached. Over cut passes in a row the turn moves on through
// the list, so that every container is served, even when the deadline lets one through a pass.
// It also counts the passes cut in a row, so that a lasting shortfall shows in the log.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "metrics/container_summary.h"

namespace metrics {

class PassOrder {
 public:
  // How a container of a pass ended.
  enum class Turn {
    kServed,     // the engine answered (with figures or with an error)
    kCut,        // its request was sent and the deadline cut it
    kUnreached,  // the deadline came before its request
  };

  // `listed` in the order to sample: those served longest ago first (those never served before
  // every other), and of those the ones whose request was sent longest ago; otherwise list order.
  void Arrange(std::vector<ContainerSummary>& listed) const;
  // Ends a pass with each container's turn (none when the pass listed nothing), and gives the
  // number of passes in a row cut short, this one included.
  int Finish(const std::vector<std::pair<std::string, Turn>>& turns);

 private:
  // What the passes remember of one container: the number of the pass that last served it, and
  // of the pass that last sent its request (0: none yet); the pass that last listed it.
  struct Stamps {
    uint64_t served = 0;
    uint64_t sent = 0;
    uint64_t listed = 0;
  };
  // Forgets the containers no pass has listed for a while, so that what is kept is bounded by
  // the lists of the latest passes.
  void Forget();

  mutable std::mutex mu_;  // guards the fields below; the threads of every pass
  std::unordered_map<std::string, Stamps> stamps_;
  uint64_t passes_ = 0;  // passes finished
  int cut_in_a_row_ = 0;
};

}  // namespace metrics
