// X-Prometheus-Scrape-Timeout-Seconds values and the pass deadline taken from them.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "pkg/utils/ascii.h"
#include "server/scrape_deadline.h"

namespace {

constexpr long double kNanosPerSecond = 1e9L;
constexpr long double kMaxSeconds = 365.0L * 24 * 3600;

// Digits with at most one '.' among them, and at least one digit: a decimal number of seconds.
bool IsDecimal(std::string_view text) {
  size_t digits = 0;
  size_t points = 0;
  for (char c : text) {
    if (utils::IsDigitAscii(c)) {
      ++digits;
    } else if (c == '.') {
      ++points;
    } else {
      return false;
    }
  }
  return digits > 0 && points <= 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = fuzz::AsText(data, size);
  std::optional<std::chrono::nanoseconds> timeout = server::ParseScrapeTimeout(text);
  if (!IsDecimal(text)) {
    FUZZ_CHECK(!timeout);
    return 0;
  }
  // The number as read by the C library, to the nanosecond that the parser keeps.
  const std::string copy(text);
  const long double seconds = std::strtold(copy.c_str(), nullptr);
  if (!timeout) {
    // Below one nanosecond (which the C library may round up to one), or beyond a year.
    FUZZ_CHECK(seconds * kNanosPerSecond <= 1 || seconds >= kMaxSeconds + 1);
    return 0;
  }
  FUZZ_CHECK(timeout->count() > 0);
  FUZZ_CHECK(seconds <= kMaxSeconds + 1);
  // Digits beyond the ninth after the point are dropped, never rounded up.
  const long double exact = seconds * kNanosPerSecond;
  const long double kept = static_cast<long double>(timeout->count());
  FUZZ_CHECK(kept <= exact + exact * 1e-18L && exact < kept + 1 + exact * 1e-18L);

  // The pass ends before the scraper gives up, and keeps at most the time the scraper allows.
  const auto arrival = std::chrono::steady_clock::time_point{} + std::chrono::hours(24 * 400);
  const auto deadline = server::PassDeadline(arrival, *timeout);
  FUZZ_CHECK(deadline < arrival + *timeout);
  FUZZ_CHECK(server::ScrapePass(text, arrival).deadline == deadline);
  return 0;
}
