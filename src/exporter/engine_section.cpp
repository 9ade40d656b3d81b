#include "exporter/engine_section.h"

#include "exporter/section_reader.h"
#include "platform/yaml/scalar.h"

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

using metrics::OneShotStats;

// "one_shot": a YAML boolean, or the word auto.
std::optional<OneShotStats> OneShotFrom(std::string_view text) {
  if (text == "auto") return OneShotStats::kAuto;
  yaml::Scalar scalar = yaml::ResolvePlain(text);
  if (scalar.tag != yaml::Tag::kBool) return std::nullopt;
  return scalar.boolean ? OneShotStats::kOn : OneShotStats::kOff;
}

std::string OneShotText(OneShotStats value) {
  switch (value) {
    case OneShotStats::kOff:
      return "false";
    case OneShotStats::kOn:
      return "true";
    case OneShotStats::kAuto:
      return "auto";
  }
  return "false";
}

yaml::Field<EngineSection> OneShotKey(SectionReading<EngineSection>& reading) {
  static constexpr std::string_view kKey = "one_shot";
  return {kKey, [&reading](yaml::Decoder&, yaml::NodeId id, EngineSection& out) {
            const OneShotStats fallback = reading.defaults().OneShot;
            std::string text;
            std::optional<std::string> reason = reading.DecodeAlone(id, text);
            std::optional<OneShotStats> value;
            if (!reason) value = OneShotFrom(text);
            if (!reason && !value) reason = utils::Sprintf("%q is not true, false or auto", text);
            if (reason) {
              reading.problems().push_back({std::string(kKey), *reason, OneShotText(fallback)});
            }
            out.OneShot = value.value_or(fallback);
          }};
}

}  // namespace

std::vector<yaml::Field<EngineSection>> EngineFields(SectionReading<EngineSection>& reading) {
  return {
      reading.CheckedKey<int64_t>("stats_concurrency", &EngineSection::StatsConcurrency,
                                  IntegerFrom(kMinStatsConcurrency, kMaxStatsConcurrency)),
      reading.CheckedKey<utils::Duration>("request_timeout", &EngineSection::RequestTimeout,
                                          CheckRequestTimeout),
      reading.CheckedKey<bool>("self_metrics", &EngineSection::SelfMetrics),
      reading.CheckedKey<int64_t>("max_concurrent_scrapes", &EngineSection::MaxConcurrentScrapes,
                                  IntegerFrom(0, {})),
      reading.CheckedKey<int64_t>("max_connections", &EngineSection::MaxConnections,
                                  IntegerFrom(0, {})),
      reading.CheckedKey<int64_t>("max_held_reply_bytes", &EngineSection::MaxHeldReplyBytes,
                                  IntegerFrom(0, {})),
      OneShotKey(reading),
      reading.CheckedKey<bool>("coalesce_scrapes", &EngineSection::CoalesceScrapes),
  };
}

std::vector<EngineKeyProblem> ReadEngineSection(std::string_view text, EngineSection& config) {
  return ReadSection<EngineSection>(text, "engine", "exporter.EngineConfig", EngineFields, config);
}

}  // namespace exporter
