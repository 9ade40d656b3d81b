// Handing one gauge sample to the metrics library's sink.
#pragma once

#include "platform/prom/desc.h"
#include "platform/prom/label_value_set.h"
#include "platform/prom/metric.h"

namespace metrics {

// A sample the metrics library refuses (a label value that is not valid UTF-8) is left out.
// Samples of one container share their label values instead of copying them.
void SendGauge(prom::Sink& sink, const prom::Desc& desc, double value,
               const prom::LabelValueSet& label_values);

}  // namespace metrics
