#include "server/scrape_deadline.h"

#include <algorithm>
#include <cstdint>

namespace server {
namespace {

constexpr int64_t kNanosPerSecond = 1'000'000'000;
constexpr int64_t kMaxTimeoutSeconds = 365LL * 24 * 3600;
constexpr std::chrono::nanoseconds kMinAnswerTime{250'000'000};

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::optional<std::chrono::nanoseconds> ParseScrapeTimeout(std::string_view value) {
  int64_t seconds = 0;
  int64_t fraction = 0;  // nanoseconds; digits beyond the ninth are dropped
  int64_t scale = kNanosPerSecond;
  size_t i = 0;
  size_t whole_digits = 0;
  for (; i < value.size() && IsDigit(value[i]); ++i, ++whole_digits) {
    seconds = seconds * 10 + (value[i] - '0');
    if (seconds > kMaxTimeoutSeconds) return std::nullopt;
  }
  size_t fraction_digits = 0;
  if (i < value.size() && value[i] == '.') {
    for (++i; i < value.size() && IsDigit(value[i]); ++i, ++fraction_digits) {
      scale /= 10;
      fraction += (value[i] - '0') * scale;
    }
  }
  if (i != value.size() || whole_digits + fraction_digits == 0) return std::nullopt;
  std::chrono::nanoseconds timeout{seconds * kNanosPerSecond + fraction};
  if (timeout.count() <= 0) return std::nullopt;
  return timeout;
}

std::chrono::steady_clock::time_point PassDeadline(std::chrono::steady_clock::time_point arrival,
                                                   std::chrono::nanoseconds timeout) {
  std::chrono::nanoseconds kept = std::max(kMinAnswerTime, timeout / 10);
  return arrival + timeout - kept;
}

prom::Pass ScrapePass(std::string_view header_value,
                      std::chrono::steady_clock::time_point arrival) {
  std::optional<std::chrono::nanoseconds> timeout = ParseScrapeTimeout(header_value);
  if (!timeout) return {};
  return prom::Pass{PassDeadline(arrival, *timeout)};
}

}  // namespace server
