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

using metrics::StatsSourceMode;

// "stats_source": api, cgroup or auto.
std::optional<StatsSourceMode> StatsSourceFrom(std::string_view text) {
  if (text == "api") return StatsSourceMode::kApi;
  if (text == "cgroup") return StatsSourceMode::kCgroup;
  if (text == "auto") return StatsSourceMode::kAuto;
  return std::nullopt;
}

std::string StatsSourceText(StatsSourceMode value) {
  switch (value) {
    case StatsSourceMode::kApi:
      return "api";
    case StatsSourceMode::kCgroup:
      return "cgroup";
    case StatsSourceMode::kAuto:
      return "auto";
  }
  return "api";
}

// A key whose value is one of a few words: `from` reads it, `text_of` writes it back, `choices`
// lists them for the reason of a refused value, which keeps the default.
template <class V>
yaml::Field<EngineSection> ChoiceKey(SectionReading<EngineSection>& reading, std::string_view key,
                                     V EngineSection::*member,
                                     std::optional<V> (*from)(std::string_view),
                                     std::string (*text_of)(V), std::string_view choices) {
  return {key, [&reading, key, member, from, text_of, choices](yaml::Decoder&, yaml::NodeId id,
                                                               EngineSection& out) {
            const V fallback = reading.defaults().*member;
            std::string text;
            std::optional<std::string> reason = reading.DecodeAlone(id, text);
            std::optional<V> value;
            if (!reason) value = from(text);
            if (!reason && !value) reason = utils::Sprintf("%q is not %s", text, choices);
            if (reason)
              reading.problems().push_back({std::string(key), *reason, text_of(fallback)});
            out.*member = value.value_or(fallback);
          }};
}

// A root under which the cgroup source reads the kernel's files: an absolute path.
std::optional<std::string> CheckRoot(const std::string& path) {
  if (!path.empty() && path[0] == '/') return std::nullopt;
  return utils::Sprintf("%q is not an absolute path", path);
}

}  // namespace

std::vector<yaml::Field<EngineSection>> EngineFields(SectionReading<EngineSection>& reading) {
  return {
      reading.CheckedKey<int64_t>("stats_concurrency", &EngineSection::StatsConcurrency,
                                  IntegerFrom(kMinStatsConcurrency, kMaxStatsConcurrency)),
      reading.CheckedKey<int64_t>("stats_pipeline", &EngineSection::StatsPipeline,
                                  IntegerFrom(kMinStatsPipeline, kMaxStatsPipeline)),
      reading.CheckedKey<utils::Duration>("request_timeout", &EngineSection::RequestTimeout,
                                          CheckRequestTimeout),
      reading.CheckedKey<bool>("self_metrics", &EngineSection::SelfMetrics),
      reading.CheckedKey<int64_t>("max_concurrent_scrapes", &EngineSection::MaxConcurrentScrapes,
                                  IntegerFrom(0, {})),
      reading.CheckedKey<int64_t>("max_connections", &EngineSection::MaxConnections,
                                  IntegerFrom(0, {})),
      reading.CheckedKey<int64_t>("max_held_reply_bytes", &EngineSection::MaxHeldReplyBytes,
                                  IntegerFrom(0, {})),
      ChoiceKey<OneShotStats>(reading, "one_shot", &EngineSection::OneShot, OneShotFrom,
                              OneShotText, "true, false or auto"),
      reading.CheckedKey<bool>("coalesce_scrapes", &EngineSection::CoalesceScrapes),
      ChoiceKey<StatsSourceMode>(reading, "stats_source", &EngineSection::StatsSource,
                                 StatsSourceFrom, StatsSourceText, "api, cgroup or auto"),
      reading.CheckedKey<std::string>("cgroup_root", &EngineSection::CgroupRoot, CheckRoot),
      reading.CheckedKey<std::string>("proc_root", &EngineSection::ProcRoot, CheckRoot),
  };
}

std::vector<EngineKeyProblem> ReadEngineSection(std::string_view text, EngineSection& config) {
  return ReadSection<EngineSection>(text, "engine", "exporter.EngineConfig", EngineFields, config);
}

}  // namespace exporter
