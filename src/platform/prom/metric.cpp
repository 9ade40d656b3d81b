#include "platform/prom/metric.h"

#include <span>

#include "pkg/utils/format.h"
#include "pkg/utils/utf8.h"

namespace prom {

std::string_view MetricTypeName(MetricType type) {
  switch (type) {
    case MetricType::kCounter:
      return "counter";
    case MetricType::kUntyped:
      return "untyped";
    case MetricType::kGauge:
      break;
  }
  return "gauge";
}
namespace {

// A list of texts as `["a" "b"]`, for error messages.
std::string QuoteList(std::span<const std::string> texts) {
  std::string out = "[";
  for (size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) out += ' ';
    out += utils::Quote(texts[i]);
  }
  out += ']';
  return out;
}

}  // namespace

utils::Error CheckLabelValues(const Desc& desc, const LabelValueSet& label_values) {
  if (label_values.size() != desc.label_names().size()) {
    return utils::Error(utils::Sprintf(
        "inconsistent label cardinality: %q has %d variable labels named %s but %d values %s "
        "were provided",
        desc.name(), desc.label_names().size(), QuoteList(desc.label_names()), label_values.size(),
        QuoteList({label_values.begin(), label_values.size()})));
  }
  if (label_values.AllValidUtf8()) return {};
  for (const std::string& value : label_values) {
    if (!utils::IsValidUtf8(value)) {
      return utils::Error(utils::Sprintf("label value %q is not valid UTF-8", value));
    }
  }
  return {};
}

utils::Result<ConstMetric> NewConstMetric(const Desc& desc, MetricType type, double value,
                                          LabelValueSet label_values) {
  if (desc.err()) return desc.err();
  if (utils::Error err = CheckLabelValues(desc, label_values)) return err;
  return ConstMetric{&desc, type, value, std::move(label_values)};
}

utils::Result<ConstMetric> NewConstGauge(const Desc& desc, double value,
                                         LabelValueSet label_values) {
  return NewConstMetric(desc, MetricType::kGauge, value, std::move(label_values));
}

}  // namespace prom
