// Spans of time as signed 64-bit nanosecond counts, read and printed in the compact unit form
// ("1h30m0s", "1.5s", "250ms", "0s").
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace utils {

class Error;
template <class T>
class Result;

struct Duration {
  int64_t ns = 0;

  static constexpr int64_t kNanosecond = 1;
  static constexpr int64_t kMicrosecond = 1000;
  static constexpr int64_t kMillisecond = 1000 * kMicrosecond;
  static constexpr int64_t kSecond = 1000 * kMillisecond;
  static constexpr int64_t kMinute = 60 * kSecond;
  static constexpr int64_t kHour = 60 * kMinute;

  std::chrono::nanoseconds chrono() const { return std::chrono::nanoseconds(ns); }
  friend auto operator<=>(Duration, Duration) = default;
};

// Reads an optional sign and one or more decimal numbers, each with an optional fraction and a
// unit (ns, us, µs, ms, s, m, h), or a bare "0".
Result<Duration> ParseDuration(std::string_view text);

// Hours, minutes and seconds with their unit letters (1h0m0s, 1m30s, 1.5s); spans under a
// second in ms, µs or ns; zero as "0s".
std::string FormatDuration(Duration d);

}  // namespace utils
