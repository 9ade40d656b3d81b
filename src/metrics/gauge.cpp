#include "metrics/gauge.h"

namespace metrics {

void SendGauge(prom::Sink& sink, const prom::Desc& desc, double value,
               const prom::LabelValueSet& label_values) {
  utils::Result<prom::ConstMetric> sample = prom::NewConstGauge(desc, value, label_values);
  if (sample) sink.Send(std::move(*sample));
}

}  // namespace metrics
