// What one scrape tells the collectors about their collection pass. The metrics endpoint sets
// it around the gather of one scrape; the gather calls every collector on that same thread, so
// a collector finds its pass there.
#pragma once

#include <chrono>
#include <optional>

namespace prom {

struct Pass {
  // When the pass must be over: no engine request starts later, and those running are cut.
  // None when the scraper gave no time-out.
  std::optional<std::chrono::steady_clock::time_point> deadline;
};

// The pass of the scrape this thread serves now; an empty one outside any scrape.
const Pass& CurrentPass();

// Makes `pass` the current pass of this thread until the end of the scope.
class ScopedPass {
 public:
  explicit ScopedPass(Pass pass);
  ~ScopedPass();
  ScopedPass(const ScopedPass&) = delete;
  ScopedPass& operator=(const ScopedPass&) = delete;

 private:
  Pass pass_;
  const Pass* outer_;
};

}  // namespace prom
