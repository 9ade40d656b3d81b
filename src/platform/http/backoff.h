// A doubling delay between retries, from a first value up to a maximum; a success resets it.
#pragma once

#include <algorithm>
#include <chrono>

namespace http {

class Backoff {
 public:
  Backoff(std::chrono::milliseconds first, std::chrono::milliseconds max)
      : first_(first), max_(max), next_(first) {}

  // The delay before the next try; each call doubles the one after it, up to the maximum.
  std::chrono::milliseconds Next() {
    std::chrono::milliseconds delay = next_;
    next_ = std::min(max_, next_ * 2);
    return delay;
  }
  void Reset() { next_ = first_; }

 private:
  const std::chrono::milliseconds first_;
  const std::chrono::milliseconds max_;
  std::chrono::milliseconds next_;
};

}  // namespace http
