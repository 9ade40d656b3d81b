#include "metrics/family_set.h"

#include <algorithm>
#include <iterator>

#include "pkg/utils/utf8.h"

namespace metrics {

namespace {

bool IsLabelNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// The labels every container family starts with, and their values for one container, in the
// same order: the engine's name when the exporter watches several, then the container's ID and
// name. A label every family carries goes here.
constexpr std::string_view kEngineLabelName = "engine";
constexpr std::string_view kBaseLabelNames[] = {"container_id", "container_name"};
std::vector<std::string> BaseLabelNames(const std::string& engine) {
  std::vector<std::string> names;
  if (!engine.empty()) names.emplace_back(kEngineLabelName);
  names.insert(names.end(), std::begin(kBaseLabelNames), std::end(kBaseLabelNames));
  return names;
}
void AppendBaseLabelValues(const std::string& engine, const ContainerMetrics& record,
                           std::vector<std::string>& values) {
  if (!engine.empty()) values.push_back(engine);
  values.push_back(record.ID);
  values.push_back(record.Name);
}

// The label a layout adds to the base labels, or "" for none.
std::string_view OwnLabelName(Labels labels) {
  switch (labels) {
    case Labels::kInterface:
      return "interface";
    case Labels::kHealth:
      return "status";
    case Labels::kInfo:
    case Labels::kEvents:
      return "image";
    case Labels::kEventHealth:
      return "status";
    case Labels::kContainer:
    case Labels::kPerState:
      break;
  }
  return {};
}

// The label names of a family's samples: the base labels and its own, then the copied engine
// labels where they go. The per-state family counts no container: of the base labels it has
// only the engine's.
std::vector<std::string> LabelNamesOf(const Family& family, const ContainersConfig& config,
                                      const std::string& engine) {
  if (family.labels == Labels::kPerState) {
    std::vector<std::string> names;
    if (!engine.empty()) names.emplace_back(kEngineLabelName);
    names.emplace_back("state");
    return names;
  }
  std::vector<std::string> names = BaseLabelNames(engine);
  if (std::string_view own = OwnLabelName(family.labels); !own.empty()) {
    names.emplace_back(own);
  }
  if (family.labels == Labels::kEventHealth) names.emplace_back("image");
  // The event families carry the labels container_info has: a container that lived between
  // two scrapes has no container_info to join.
  if (family.labels == Labels::kInfo || family.labels == Labels::kEvents ||
      family.labels == Labels::kEventHealth || config.LabelsOnAll) {
    for (const std::string& key : config.Labels) names.push_back(EngineLabelName(key));
  }
  return names;
}

}  // namespace

// The label values of one container's sample: the base labels, the family's own `own` when it
// has one, then the container's copied engine labels when they go on every series.
prom::LabelValueSet FamilySet::ValuesOf(const ContainerMetrics& record, const std::string* own,
                                        bool with_engine_labels) const {
  std::vector<std::string> values;
  values.reserve(std::size(kBaseLabelNames) + 2 +
                 (with_engine_labels ? record.EngineLabels.size() : 0));
  AppendBaseLabelValues(engine_, record, values);
  if (own) values.push_back(*own);
  if (with_engine_labels)
    values.insert(values.end(), record.EngineLabels.begin(), record.EngineLabels.end());
  return prom::LabelValueSet(std::move(values));
}

namespace {

bool Reports(const Family& family, const ContainerMetrics& record) {
  return (family.sources & record.Source) != 0;
}

void SendSample(prom::Sink& sink, const prom::Desc& desc, const Family& family, double value,
                const prom::LabelValueSet& label_values) {
  utils::Result<prom::ConstMetric> sample =
      prom::NewConstMetric(desc, family.type, value, label_values);
  if (sample) sink.Send(std::move(*sample));
}

}  // namespace

std::string EngineLabelName(std::string_view key) {
  std::string name = "label_";
  for (size_t i = 0; i < key.size();) {
    size_t length = std::max<size_t>(1, utils::Utf8SequenceLength(key.substr(i)));
    name += length == 1 && IsLabelNameChar(key[i]) ? key[i] : '_';
    i += length;
  }
  return name;
}

FamilySet::FamilySet(const ContainersConfig& config, std::string engine)
    : groups_(config.Families),
      labels_on_all_(config.LabelsOnAll && !config.Labels.empty()),
      engine_(std::move(engine)) {
  groups_.set(static_cast<size_t>(Group::kDefault));
  served_.reserve(AllFamilies().size());
  for (const Family& family : AllFamilies()) {
    if (!Serves(family.group)) continue;
    const Served& served = served_.emplace_back(
        Served{&family, prom::Desc(std::string(family.name), std::string(family.help),
                                   LabelNamesOf(family, config, engine_))});
    switch (family.labels) {
      case Labels::kContainer:
      case Labels::kInfo:
        container_.push_back(&served);
        break;
      case Labels::kInterface:
        interface_.push_back(&served);
        break;
      case Labels::kHealth:
        health_ = &served;
        break;
      case Labels::kPerState:
        state_ = &served;
        break;
      case Labels::kEvents:
        events_.push_back(&served);
        break;
      case Labels::kEventHealth:
        event_health_ = &served;
        break;
    }
  }
}

void FamilySet::Send(const ContainerMetrics& record, prom::Sink& sink) const {
  const prom::LabelValueSet container_labels = ValuesOf(record, nullptr, labels_on_all_);
  prom::LabelValueSet info_labels;
  for (const Served* served : container_) {
    const Family& family = *served->family;
    if (!Reports(family, record)) continue;
    std::optional<double> value = family.value(record);
    if (!value) continue;
    if (family.labels == Labels::kInfo) {
      info_labels = ValuesOf(record, &record.Image, true);
      SendSample(sink, served->desc, family, *value, info_labels);
    } else {
      SendSample(sink, served->desc, family, *value, container_labels);
    }
  }
  for (const auto& [interface, net] : record.NetworkStats) {
    const prom::LabelValueSet interface_labels = ValuesOf(record, &interface, labels_on_all_);
    for (const Served* served : interface_) {
      SendSample(sink, served->desc, *served->family, served->family->interface_value(net),
                 interface_labels);
    }
  }
  if (health_) SendHealth(record, sink);
}

void FamilySet::SendHealth(const ContainerMetrics& record, prom::Sink& sink) const {
  if (!record.Details || record.Details->HealthStatus.empty()) return;
  for (std::string_view status : kHealthStatuses) {
    const std::string own(status);
    SendSample(sink, health_->desc, *health_->family,
               record.Details->HealthStatus == status ? 1 : 0,
               ValuesOf(record, &own, labels_on_all_));
  }
}

void FamilySet::SendEvents(const ContainerMetrics& record, prom::Sink& sink) const {
  if (!record.Events) return;
  const prom::LabelValueSet labels = ValuesOf(record, &record.Image, true);
  for (const Served* served : events_) {
    if (std::optional<double> value = served->family->value(record)) {
      SendSample(sink, served->desc, *served->family, *value, labels);
    }
  }
  if (!event_health_) return;
  for (size_t i = 0; i < std::size(kCountedHealthStatuses); ++i) {
    std::vector<std::string> values;
    AppendBaseLabelValues(engine_, record, values);
    values.emplace_back(kCountedHealthStatuses[i]);
    values.push_back(record.Image);
    values.insert(values.end(), record.EngineLabels.begin(), record.EngineLabels.end());
    SendSample(sink, event_health_->desc, *event_health_->family, record.Events->HealthChanges[i],
               prom::LabelValueSet(std::move(values)));
  }
}

void FamilySet::SendStates(const StateCounts& counts, prom::Sink& sink) const {
  if (!state_) return;
  for (size_t i = 0; i < counts.size(); ++i) {
    std::vector<std::string> values;
    if (!engine_.empty()) values.push_back(engine_);
    values.emplace_back(kContainerStates[i]);
    SendSample(sink, state_->desc, *state_->family, static_cast<double>(counts[i]),
               prom::LabelValueSet(std::move(values)));
  }
}

const prom::Desc* FamilySet::Descriptor(std::string_view key) const {
  for (const Served& served : served_) {
    if (served.family->key == key) return &served.desc;
  }
  return nullptr;
}

void FamilySet::Describe(const std::function<void(const prom::Desc&)>& send) const {
  for (const Served& served : served_) send(served.desc);
}

}  // namespace metrics
