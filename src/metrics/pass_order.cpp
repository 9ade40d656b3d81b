#include "metrics/pass_order.h"

#include <algorithm>
#include <tuple>

namespace metrics {
namespace {

// A container no pass has listed for this many passes is forgotten. Passes of other engines,
// or concurrent ones, may finish in between: the count leaves them room.
constexpr uint64_t kForgetAfterPasses = 16;

}  // namespace

void PassOrder::Arrange(std::vector<ContainerSummary>& listed) const {
  std::vector<std::pair<std::tuple<uint64_t, uint64_t, size_t>, size_t>> keys;
  keys.reserve(listed.size());
  {
    std::lock_guard lock(mu_);
    if (stamps_.empty()) return;
    for (size_t i = 0; i < listed.size(); ++i) {
      auto it = stamps_.find(listed[i].ID);
      Stamps stamps = it == stamps_.end() ? Stamps{} : it->second;
      keys.push_back({{stamps.served, stamps.sent, i}, i});
    }
  }
  std::sort(keys.begin(), keys.end());
  std::vector<ContainerSummary> arranged;
  arranged.reserve(listed.size());
  for (const auto& [key, index] : keys) arranged.push_back(std::move(listed[index]));
  listed = std::move(arranged);
}

int PassOrder::Finish(const std::vector<std::pair<std::string, Turn>>& turns) {
  std::lock_guard lock(mu_);
  const uint64_t pass = ++passes_;
  bool cut = false;
  for (const auto& [id, turn] : turns) {
    Stamps& stamps = stamps_[id];
    stamps.listed = pass;
    if (turn != Turn::kUnreached) stamps.sent = pass;
    if (turn == Turn::kServed) stamps.served = pass;
    cut = cut || turn != Turn::kServed;
  }
  Forget();
  cut_in_a_row_ = cut ? cut_in_a_row_ + 1 : 0;
  return cut_in_a_row_;
}

void PassOrder::Forget() {
  if (passes_ <= kForgetAfterPasses) return;
  const uint64_t oldest = passes_ - kForgetAfterPasses;
  std::erase_if(stamps_, [oldest](const auto& entry) { return entry.second.listed < oldest; });
}

}  // namespace metrics
