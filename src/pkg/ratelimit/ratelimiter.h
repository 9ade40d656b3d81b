// A token bucket: full when made, one token back per interval, never more than its size.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "pkg/utils/duration.h"
#include "pkg/utils/result.h"

namespace ratelimit {

// The errors this package returns, one constant value each.
const utils::Error& ErrLimitNotPositive();  // "limit must be greater than zero": size <= 0
const utils::Error& ErrInvalidLimit();      // "invalid limit": interval <= 0
const utils::Error& ErrRateLimited();       // "rate limited": the bucket is empty

// The limiter's view of time; tests hand in a clock they move by hand.
using Clock = std::function<std::chrono::steady_clock::time_point()>;

class RateLimiter {
 public:
  RateLimiter(utils::Duration limit, int64_t size, Clock clock);
  RateLimiter(const RateLimiter&) = delete;
  RateLimiter& operator=(const RateLimiter&) = delete;

  // Takes one token without waiting: the empty error when a token was taken, "rate limited"
  // when the bucket was empty.
  utils::Error Get();

  // The tokens in the bucket now.
  int64_t Available();

 private:
  // Puts back one token for every whole interval that ended since the last refill, dropping
  // those that find the bucket full. A tick that finds the bucket full is lost, as it would be
  // on a periodic timer, so an idle bucket never holds more than its size.
  void refill();

  const utils::Duration limit_;
  const int64_t size_;
  const Clock clock_;
  const std::chrono::steady_clock::time_point start_;

  std::mutex mu_;       // guards the two fields below; taken by request threads for a take
  int64_t tokens_;      // between 0 and size_
  int64_t ticks_seen_;  // intervals since start_ already turned into tokens
};

// Makes a limiter with a full bucket of `size` tokens that gets one token back every `limit`,
// the first one `limit` after creation. Fails with "limit must be greater than zero" when size
// is not positive (tested first), then with "invalid limit" when limit is not positive.
utils::Result<std::shared_ptr<RateLimiter>> NewRateLimiter(utils::Duration limit, int64_t size);
utils::Result<std::shared_ptr<RateLimiter>> NewRateLimiter(utils::Duration limit, int64_t size,
                                                           Clock clock);

}  // namespace ratelimit
