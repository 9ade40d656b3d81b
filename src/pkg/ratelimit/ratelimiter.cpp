/*
 * Computes refills from elapsed time whenever the bucket is looked at, so no timer or thread is
 * needed. Get and Available both take the lock and call refill before they read the token count.
 * The factories validate the arguments, and the shorter one supplies the steady clock.
 */
#include "pkg/ratelimit/ratelimiter.h"

#include <utility>

namespace ratelimit {
namespace {

std::chrono::steady_clock::time_point SteadyNow() { return std::chrono::steady_clock::now(); }

}  // namespace

const utils::Error& ErrLimitNotPositive() {
  static const utils::Error error("limit must be greater than zero");
  return error;
}

const utils::Error& ErrInvalidLimit() {
  static const utils::Error error("invalid limit");
  return error;
}

const utils::Error& ErrRateLimited() {
  static const utils::Error error("rate limited");
  return error;
}

// Checks nothing itself: a zero limit would divide by zero in refill, hence the tests in
// NewRateLimiter. start_ calls clock_, so clock_ must stay declared before it.
RateLimiter::RateLimiter(utils::Duration limit, int64_t size, Clock clock)
    : limit_(limit),
      size_(size),
      clock_(std::move(clock)),
      start_(clock_()),
      tokens_(size),
      ticks_seen_(0) {}

void RateLimiter::refill() {
  const int64_t elapsed = (clock_() - start_).count();
  // A clock that went backwards brings no tokens and no debt.
  const int64_t ticks = elapsed > 0 ? elapsed / limit_.ns : 0;
  if (ticks <= ticks_seen_) return;
  // Counting from start_ keeps partial intervals: with a limit of 100 ns, a call at 250 sees 2
  // ticks and one at 310 sees 3, so it adds one token.
  const int64_t fresh = ticks - ticks_seen_;
  // Advances even when the bucket is full; otherwise the dropped ticks would come back after the
  // next take.
  ticks_seen_ = ticks;
  const int64_t room = size_ - tokens_;
  // Comparing with the room first avoids a sum that could overflow after a long idle time.
  tokens_ = fresh >= room ? size_ : tokens_ + fresh;
}

utils::Error RateLimiter::Get() {
  std::lock_guard lock(mu_);
  refill();
  if (tokens_ == 0) return ErrRateLimited();
  --tokens_;
  return {};
}

int64_t RateLimiter::Available() {
  std::lock_guard lock(mu_);
  refill();
  return tokens_;
}

utils::Result<std::shared_ptr<RateLimiter>> NewRateLimiter(utils::Duration limit, int64_t size) {
  return NewRateLimiter(limit, size, SteadyNow);
}

utils::Result<std::shared_ptr<RateLimiter>> NewRateLimiter(utils::Duration limit, int64_t size,
                                                           Clock clock) {
  if (size <= 0) return ErrLimitNotPositive();
  if (limit.ns <= 0) return ErrInvalidLimit();
  return std::make_shared<RateLimiter>(limit, size, std::move(clock));
}

}  // namespace ratelimit
