#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "pkg/utils/result.h"
#include "platform/prom/desc.h"
#include "platform/prom/label_value_set.h"

namespace prom {

enum class MetricType { kGauge, kCounter, kUntyped };

// "gauge", "counter" or "untyped": the TYPE line's word, and the name of the value's field in
// the Protocol Buffers data model.
std::string_view MetricTypeName(MetricType type);

// One sample of a constant metric. `desc` must outlive the gather that receives it.
struct ConstMetric {
  const Desc* desc = nullptr;
  MetricType type = MetricType::kGauge;
  double value = 0;
  LabelValueSet label_values;  // in the order of desc->label_names()
};

// Checks label values against the descriptor: one value per label name, each valid UTF-8.
utils::Error CheckLabelValues(const Desc& desc, const LabelValueSet& label_values);

// A sample of `type`; refused when the number of label values differs from the descriptor's
// label names or a label value is not valid UTF-8.
utils::Result<ConstMetric> NewConstMetric(const Desc& desc, MetricType type, double value,
                                          LabelValueSet label_values);

// A gauge sample; refused when the number of label values differs from the descriptor's label
// names or a label value is not valid UTF-8. Samples may share one set of label values.
utils::Result<ConstMetric> NewConstGauge(const Desc& desc, double value,
                                         LabelValueSet label_values);

// Receives the samples of one collection. Send may be called from several threads at once.
class Sink {
 public:
  virtual ~Sink() = default;
  virtual void Send(ConstMetric metric) = 0;
};

}  // namespace prom
