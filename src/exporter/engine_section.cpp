#include "exporter/engine_section.h"

#include "exporter/section_reader.h"

namespace exporter {
namespace {

constexpr utils::Duration kMinRequestTimeout{utils::Duration::kMillisecond};
constexpr utils::Duration kMaxRequestTimeout{24 * utils::Duration::kHour};

Check<int64_t> IntegerFrom(int64_t min, std::optional<int64_t> max) {
  return [min, max](const int64_t& v) -> std::optional<std::string> {
    if (v >= min && (!max || v <= *max)) return std::nullopt;
    if (max) return utils::Sprintf("%d is not an integer from %d to %d", v, min, *max);
    return utils::Sprintf("%d is not an integer of at least %d", v, min);
  };
}

std::optional<std::string> CheckRequestTimeout(const utils::Duration& d) {
  if (d >= kMinRequestTimeout && d <= kMaxRequestTimeout) return std::nullopt;
  return utils::Sprintf("%s is not a duration from %s to %s (a bare number counts nanoseconds)",
                        utils::FormatDuration(d), utils::FormatDuration(kMinRequestTimeout),
                        utils::FormatDuration(kMaxRequestTimeout));
}

std::vector<yaml::Field<EngineConfig>> EngineFields(SectionReading<EngineConfig>& reading) {
  return {
      reading.CheckedKey<int64_t>("stats_concurrency", &EngineConfig::StatsConcurrency,
                                  IntegerFrom(kMinStatsConcurrency, kMaxStatsConcurrency)),
      reading.CheckedKey<utils::Duration>("request_timeout", &EngineConfig::RequestTimeout,
                                          CheckRequestTimeout),
      reading.CheckedKey<bool>("self_metrics", &EngineConfig::SelfMetrics),
      reading.CheckedKey<int64_t>("max_concurrent_scrapes", &EngineConfig::MaxConcurrentScrapes,
                                  IntegerFrom(0, {})),
  };
}

}  // namespace

std::vector<EngineKeyProblem> ReadEngineSection(std::string_view text, EngineConfig& config) {
  return ReadSection<EngineConfig>(text, "engine", "exporter.EngineConfig", EngineFields, config);
}

}  // namespace exporter
