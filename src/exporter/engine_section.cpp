#include "exporter/engine_section.h"

#include <functional>
#include <optional>

#include "pkg/utils/format.h"
#include "platform/yaml/decoder.h"
#include "platform/yaml/document.h"

namespace exporter {
namespace {

constexpr std::string_view kSectionKey = "engine";
constexpr char kAllDefaults[] = "the defaults of every key";
constexpr utils::Duration kMinRequestTimeout{utils::Duration::kMillisecond};
constexpr utils::Duration kMaxRequestTimeout{24 * utils::Duration::kHour};

// What one reading collects while the decoder walks the document.
struct Reading {
  const yaml::Document& doc;
  std::vector<EngineKeyProblem> problems;
};

// The reason a decoded value is refused, or nothing.
template <class V>
using Check = std::function<std::optional<std::string>(const V&)>;

std::string DefaultText(int64_t value) { return utils::Sprintf("%d", value); }
std::string DefaultText(bool value) { return value ? "true" : "false"; }
std::string DefaultText(utils::Duration value) { return utils::FormatDuration(value); }

// A key decoded on its own, so that its type error or refused value names it and touches no
// other key; a refused value puts the key back to its default.
template <class V>
yaml::Field<EngineConfig> CheckedKey(Reading& reading, std::string_view key,
                                     V EngineConfig::*member, Check<V> check = {}) {
  return {key, [&reading, key, member, check](yaml::Decoder&, yaml::NodeId id, EngineConfig& out) {
            const V fallback = EngineConfig{}.*member;
            V value = fallback;
            yaml::Decoder one(reading.doc);
            one.Decode(id, value);
            std::optional<std::string> reason;
            if (!one.type_errors().empty()) {
              reason = one.type_errors().front();
            } else if (check) {
              reason = check(value);
            }
            if (reason) {
              reading.problems.push_back({std::string(key), *reason, DefaultText(fallback)});
              value = fallback;
            }
            out.*member = value;
          }};
}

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

yaml::Schema<EngineConfig> EngineSchema(Reading& reading) {
  return {"exporter.EngineConfig",
          {
              CheckedKey<int64_t>(reading, "stats_concurrency", &EngineConfig::StatsConcurrency,
                                  IntegerFrom(kMinStatsConcurrency, kMaxStatsConcurrency)),
              CheckedKey<utils::Duration>(reading, "request_timeout", &EngineConfig::RequestTimeout,
                                          CheckRequestTimeout),
              CheckedKey<bool>(reading, "self_metrics", &EngineConfig::SelfMetrics),
              CheckedKey<int64_t>(reading, "max_concurrent_scrapes",
                                  &EngineConfig::MaxConcurrentScrapes, IntegerFrom(0, {})),
          }};
}

// The file's top level, of which this reading only knows the section.
struct EngineFile {
  EngineConfig engine;
};

// The section decoded by a decoder of its own: what that decoder reports is about the section
// as a whole (not a mapping), since every key reports on its own.
yaml::Schema<EngineFile> FileSchema(Reading& reading, const yaml::Schema<EngineConfig>& section) {
  return {"exporter.EngineFile",
          {{kSectionKey, [&reading, &section](yaml::Decoder&, yaml::NodeId id, EngineFile& out) {
              yaml::Decoder whole(reading.doc);
              whole.Decode(id, out.engine, section);
              for (const std::string& error : whole.type_errors()) {
                reading.problems.push_back({std::string(kSectionKey), error, kAllDefaults});
              }
              if (whole.failed()) {
                reading.problems.push_back(
                    {std::string(kSectionKey), whole.Result().message(), kAllDefaults});
                out.engine = EngineConfig{};
              }
            }}}};
}

}  // namespace

std::vector<EngineKeyProblem> ReadEngineSection(std::string_view text, EngineConfig& config) {
  utils::Result<yaml::Document> doc = yaml::ParseFirstDocument(text);
  if (!doc.ok() || doc->empty()) return {};
  Reading reading{*doc, {}};
  const yaml::Schema<EngineConfig> section = EngineSchema(reading);
  EngineFile file{config};
  (void)yaml::DecodeDocument(*doc, file, FileSchema(reading, section));
  config = file.engine;
  return std::move(reading.problems);
}

}  // namespace exporter
