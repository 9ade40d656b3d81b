#include "metrics/pass_order.h"

#include <algorithm>

namespace metrics {

void PassOrder::Arrange(std::vector<ContainerSummary>& listed) const {
  std::lock_guard lock(mu_);
  if (left_out_.empty()) return;
  std::stable_partition(listed.begin(), listed.end(), [&](const ContainerSummary& container) {
    return left_out_.contains(container.ID);
  });
}

int PassOrder::Finish(std::vector<std::string> left_out) {
  std::lock_guard lock(mu_);
  cut_in_a_row_ = left_out.empty() ? 0 : cut_in_a_row_ + 1;
  left_out_.clear();
  for (std::string& id : left_out) left_out_.insert(std::move(id));
  return cut_in_a_row_;
}

}  // namespace metrics
