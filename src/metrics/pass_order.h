// The order in which a pass samples its containers. A pass that the scrape's deadline cuts short
// leaves out the containers it had not reached, and the engine lists them in the same order every
// time: without a change of order the same containers would be missing from every scrape. So the
// next pass begins with the ones the latest cut pass left out. It also counts the passes cut in a
// row, so that a lasting shortfall shows in the log.
#pragma once

#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

#include "metrics/container_summary.h"

namespace metrics {

class PassOrder {
 public:
  // `listed` in the order to sample: the containers the latest cut pass left out, then the
  // others, each group in list order.
  void Arrange(std::vector<ContainerSummary>& listed) const;
  // Ends a pass that left out `left_out` (the IDs the deadline cut; none when it was not cut)
  // and gives the number of passes in a row cut short, this one included.
  int Finish(std::vector<std::string> left_out);

 private:
  mutable std::mutex mu_;  // guards both below; the threads of every pass
  std::unordered_set<std::string> left_out_;
  int cut_in_a_row_ = 0;
};

}  // namespace metrics
