#include "exporter/containers_section.h"

#include <algorithm>

namespace exporter {
namespace {

using metrics::ContainerRule;
using metrics::ContainersConfig;
using Reading = SectionReading<ContainersConfig>;

// Refused items of one list key are reported one by one up to this many, then in one line.
constexpr size_t kItemsReportedOneByOne = 3;

// The problems of one list key: the first refused items each with its reason, then one line
// for the rest, so that a list of millions costs a few lines.
class ItemProblems {
 public:
  ItemProblems(Reading& reading, std::string_view key) : reading_(reading), key_(key) {}

  // The line for the refused items not reported one by one, if any.
  void Finish() {
    if (refused_ > kItemsReportedOneByOne) {
      Add(utils::Sprintf("%d more refused items", refused_ - kItemsReportedOneByOne));
    }
  }
  void Refused(const std::string& reason) {
    if (++refused_ <= kItemsReportedOneByOne) Add(reason);
  }
  void Add(std::string reason) { reading_.problems().push_back({key_, std::move(reason), ""}); }

 private:
  Reading& reading_;
  std::string key_;
  size_t refused_ = 0;
};

// A list key: its items decoded as texts, each then taken or refused by `take`, which gives
// the reason for a refused item. A value that is no list keeps the key's default. Items past
// the document's bound on a sequence were never read, and are reported in one line.
template <class Take>
yaml::Field<ContainersConfig> ListKey(Reading& reading, std::string_view key, Take take) {
  return {key, [&reading, key, take](yaml::Decoder&, yaml::NodeId id, ContainersConfig& out) {
            std::vector<std::string> items;
            yaml::Decoder one(reading.doc());
            one.Decode(id, items);
            ItemProblems problems(reading, key);
            for (const std::string& error : one.type_errors()) problems.Refused(error);
            if (!items.empty() || one.type_errors().empty()) take.reset(out);
            for (const std::string& item : items) {
              if (std::optional<std::string> reason = take(item, out)) problems.Refused(*reason);
            }
            problems.Finish();
            if (size_t left_out = reading.doc().node(id).items_left_out) {
              problems.Add(
                  utils::Sprintf("%d items past the first %d", left_out, yaml::kMaxSequenceItems));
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

constexpr utils::Duration kMinEventsRetention{utils::Duration::kSecond};
constexpr utils::Duration kMaxEventsRetention{7 * 24 * utils::Duration::kHour};

std::optional<std::string> CheckEventsRetention(const utils::Duration& d) {
  if (d >= kMinEventsRetention && d <= kMaxEventsRetention) return std::nullopt;
  return utils::Sprintf("%s is not a duration from %s to %s", utils::FormatDuration(d),
                        utils::FormatDuration(kMinEventsRetention),
                        utils::FormatDuration(kMaxEventsRetention));
}

std::vector<yaml::Field<ContainersConfig>> ContainersFields(Reading& reading) {
  return {
      ListKey(reading, "families", TakeGroup{}),
      ListKey(reading, "labels", TakeLabel{}),
      reading.CheckedKey<bool>("labels_on_all", &ContainersConfig::LabelsOnAll),
      ListKey(reading, "include", TakeRule{&metrics::ContainerFilter::include}),
      ListKey(reading, "exclude", TakeRule{&metrics::ContainerFilter::exclude}),
      reading.CheckedKey<utils::Duration>("events_retention", &ContainersConfig::EventsRetention,
                                          CheckEventsRetention),
  };
}

}  // namespace

std::vector<KeyProblem> ReadContainersSection(std::string_view text,
                                              metrics::ContainersConfig& config) {
  return ReadSection<ContainersConfig>(text, "containers", "exporter.ContainersConfig",
                                       ContainersFields, config);
}

}  // namespace exporter
