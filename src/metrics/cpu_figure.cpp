#include "metrics/cpu_figure.h"

#include <limits>

namespace metrics {

namespace {

constexpr int64_t kNsPerSecond = 1'000'000'000;

double ToDouble(uint64_t counter) { return static_cast<double>(counter); }

// Days from 1970-01-01 to the given date of the proleptic Gregorian calendar.
int64_t DaysFromCivil(int64_t year, int64_t month, int64_t day) {
  year -= month <= 2;
  const int64_t era = (year >= 0 ? year : year - 399) / 400;
  const int64_t year_of_era = year - era * 400;
  const int64_t day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const int64_t day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  return era * 146097 + day_of_era - 719468;
}

// Reads exactly `digits` decimal digits at `pos`, advancing it.
std::optional<int64_t> Digits(std::string_view text, size_t& pos, size_t digits) {
  if (text.size() < pos + digits) return std::nullopt;
  int64_t value = 0;
  for (size_t i = 0; i < digits; ++i) {
    const char c = text[pos + i];
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  pos += digits;
  return value;
}

bool Expect(std::string_view text, size_t& pos, char c) {
  if (pos >= text.size() || text[pos] != c) return false;
  ++pos;
  return true;
}

// The fraction of a second after the seconds, as nanoseconds (digits past the ninth dropped).
int64_t FractionNs(std::string_view text, size_t& pos) {
  int64_t ns = 0;
  size_t digits = 0;
  if (pos >= text.size() || text[pos] != '.') return 0;
  for (++pos; pos < text.size() && text[pos] >= '0' && text[pos] <= '9'; ++pos, ++digits) {
    if (digits < 9) ns = ns * 10 + (text[pos] - '0');
  }
  for (; digits < 9; ++digits) ns *= 10;
  return ns;
}

// "Z" or "+HH:MM" / "-HH:MM": the seconds to subtract to reach UTC.
std::optional<int64_t> OffsetSeconds(std::string_view text, size_t& pos) {
  if (Expect(text, pos, 'Z')) return 0;
  if (pos >= text.size() || (text[pos] != '+' && text[pos] != '-')) return std::nullopt;
  const int64_t sign = text[pos++] == '+' ? 1 : -1;
  auto hours = Digits(text, pos, 2);
  if (!hours || !Expect(text, pos, ':')) return std::nullopt;
  auto minutes = Digits(text, pos, 2);
  if (!minutes || *hours > 23 || *minutes > 59) return std::nullopt;
  return sign * (*hours * 3600 + *minutes * 60);
}

}  // namespace

double CpuCount(const CpuCounters& sample) {
  // Docker names "online_cpus" as the CPU count and the list's length only as the fallback of
  // older daemons; cgroup v2 hosts send no list at all, which would make every figure 0.
  if (sample.percpu_entries == 0 && sample.online_cpus > 0) return ToDouble(sample.online_cpus);
  return ToDouble(sample.percpu_entries);
}

double CpuUsagePercent(const CpuCounters& current, const CpuCounters& previous) {
  // A counter that went backwards (the container restarted between the samples) gives no
  // usable delta; the unsigned difference would wrap to an absurd figure.
  if (current.total_usage <= previous.total_usage) return 0;
  if (current.system_usage <= previous.system_usage) return 0;
  double cpu_delta = ToDouble(current.total_usage - previous.total_usage);
  double system_delta = ToDouble(current.system_usage - previous.system_usage);
  return ((cpu_delta / system_delta) * CpuCount(current)) * 100.0;
}

std::optional<double> CpuPercentOverTime(const CpuCounters& current, const CpuCounters& previous) {
  if (current.read_ns <= 0 || previous.read_ns <= 0 || current.read_ns <= previous.read_ns) {
    return std::nullopt;
  }
  if (current.total_usage <= previous.total_usage) return 0.0;
  const double cpu_delta = ToDouble(current.total_usage - previous.total_usage);
  return cpu_delta / static_cast<double>(current.read_ns - previous.read_ns) * 100.0;
}

bool HoldsSample(const CpuCounters& sample) { return sample.system_usage != 0; }

bool HoldsCpuTime(const CpuCounters& sample) {
  return sample.total_usage != 0 || sample.percpu_entries != 0 || sample.online_cpus != 0;
}

bool SampledBefore(const CpuCounters& a, const CpuCounters& b) {
  if (a.read_ns > 0 && b.read_ns > 0) return a.read_ns < b.read_ns;
  return a.system_usage < b.system_usage;
}

std::optional<double> CpuFigure(const CpuCounters& current, const CpuCounters& previous,
                                HostCpuTime host) {
  if (!HoldsSample(previous) || !HoldsCpuTime(current)) return std::nullopt;
  if (host == HostCpuTime::kNonIdle) return CpuPercentOverTime(current, previous);
  return CpuUsagePercent(current, previous);
}

std::optional<int64_t> ParseReadTime(std::string_view text) {
  size_t pos = 0;
  auto year = Digits(text, pos, 4);
  if (!year || !Expect(text, pos, '-')) return std::nullopt;
  auto month = Digits(text, pos, 2);
  if (!month || !Expect(text, pos, '-')) return std::nullopt;
  auto day = Digits(text, pos, 2);
  if (!day || !Expect(text, pos, 'T')) return std::nullopt;
  auto hour = Digits(text, pos, 2);
  if (!hour || !Expect(text, pos, ':')) return std::nullopt;
  auto minute = Digits(text, pos, 2);
  if (!minute || !Expect(text, pos, ':')) return std::nullopt;
  auto second = Digits(text, pos, 2);
  if (!second) return std::nullopt;
  if (*month < 1 || *month > 12 || *day < 1 || *day > 31 || *hour > 23 || *minute > 59 ||
      *second > 60) {
    return std::nullopt;
  }
  const int64_t fraction = FractionNs(text, pos);
  auto offset = OffsetSeconds(text, pos);
  if (!offset || pos != text.size()) return std::nullopt;
  const int64_t seconds =
      DaysFromCivil(*year, *month, *day) * 86400 + *hour * 3600 + *minute * 60 + *second - *offset;
  if (seconds <= 0 || seconds >= std::numeric_limits<int64_t>::max() / kNsPerSecond) {
    return std::nullopt;
  }
  return seconds * kNsPerSecond + fraction;
}

}  // namespace metrics
