// The scraper's own time bound: Prometheus sends "X-Prometheus-Scrape-Timeout-Seconds" with
// every scrape, and an answer later than that is thrown away. The collection pass ends early
// enough for the exposition to be written and sent in time.
#pragma once

#include <chrono>
#include <optional>
#include <string_view>

#include "platform/prom/pass.h"

namespace server {

inline constexpr std::string_view kScrapeTimeoutHeader = "X-Prometheus-Scrape-Timeout-Seconds";

// The header's time-out: a positive decimal number of seconds ("10", "9.5"); nothing for an
// absent, malformed, zero or implausibly large value (beyond a year).
std::optional<std::chrono::nanoseconds> ParseScrapeTimeout(std::string_view value);

// When the pass of a scrape that arrived at `arrival` with time-out `timeout` must end: the
// time-out less max(0.25 s, 10 % of it), which is kept for writing the answer.
std::chrono::steady_clock::time_point PassDeadline(std::chrono::steady_clock::time_point arrival,
                                                   std::chrono::nanoseconds timeout);

// The pass of a scrape that arrived at `arrival` with `header_value` in the time-out header: with
// the deadline of the header's time-out, or without a deadline when the header gives none.
prom::Pass ScrapePass(std::string_view header_value, std::chrono::steady_clock::time_point arrival);

}  // namespace server
