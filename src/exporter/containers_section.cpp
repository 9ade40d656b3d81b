#include "exporter/containers_section.h"

#include <algorithm>

namespace exporter {
namespace {

using metrics::ContainerRule;
using metrics::ContainersConfig;
using Reading = SectionReading<ContainersConfig>;

// A list key: its items decoded as texts, each then taken or refused by `take`, which gives
// the reason for a refused item. A value that is no list keeps the key's default.
template <class Take>
yaml::Field<ContainersConfig> ListKey(Reading& reading, std::string_view key, Take take) {
  return {key, [&reading, key, take](yaml::Decoder&, yaml::NodeId id, ContainersConfig& out) {
            std::vector<std::string> items;
            yaml::Decoder one(reading.doc());
            one.Decode(id, items);
            for (const std::string& error : one.type_errors()) {
              reading.problems().push_back({std::string(key), error, ""});
            }
            if (!items.empty() || one.type_errors().empty()) take.reset(out);
            for (const std::string& item : items) {
              if (std::optional<std::string> reason = take(item, out)) {
                reading.problems().push_back({std::string(key), *reason, ""});
              }
            }
          }};
}

struct TakeGroup {
  static void reset(ContainersConfig& out) { out.Families.reset(); }
  std::optional<std::string> operator()(const std::string& name, ContainersConfig& out) const {
    std::optional<metrics::Group> group = metrics::GroupNamed(name);
    if (!group) {
      return utils::Sprintf("%q is no group (the groups: %s)", name, metrics::GroupNames());
    }
    out.Families.set(static_cast<size_t>(*group));
    return std::nullopt;
  }
};

struct TakeLabel {
  static void reset(ContainersConfig& out) { out.Labels.clear(); }
  std::optional<std::string> operator()(const std::string& key, ContainersConfig& out) const {
    if (key.empty()) return std::string("an empty label key");
    const std::string name = metrics::EngineLabelName(key);
    for (const std::string& earlier : out.Labels) {
      if (metrics::EngineLabelName(earlier) == name) {
        return utils::Sprintf("%q gives the label name %s, as %q does", key, name, earlier);
      }
    }
    out.Labels.push_back(key);
    return std::nullopt;
  }
};

// The include or exclude rules.
struct TakeRule {
  std::vector<ContainerRule> metrics::ContainerFilter::*rules;
  void reset(ContainersConfig& out) const { (out.Filter.*rules).clear(); }
  std::optional<std::string> operator()(const std::string& text, ContainersConfig& out) const {
    utils::Result<ContainerRule> rule = metrics::ParseContainerRule(text);
    if (!rule) return utils::Sprintf("rule %q: %s", text, rule.error().message());
    (out.Filter.*rules).push_back(std::move(*rule));
    return std::nullopt;
  }
};

std::vector<yaml::Field<ContainersConfig>> ContainersFields(Reading& reading) {
  return {
      ListKey(reading, "families", TakeGroup{}),
      ListKey(reading, "labels", TakeLabel{}),
      reading.CheckedKey<bool>("labels_on_all", &ContainersConfig::LabelsOnAll),
      ListKey(reading, "include", TakeRule{&metrics::ContainerFilter::include}),
      ListKey(reading, "exclude", TakeRule{&metrics::ContainerFilter::exclude}),
  };
}

}  // namespace

std::vector<KeyProblem> ReadContainersSection(std::string_view text,
                                              metrics::ContainersConfig& config) {
  return ReadSection<ContainersConfig>(text, "containers", "exporter.ContainersConfig",
                                       ContainersFields, config);
}

}  // namespace exporter
