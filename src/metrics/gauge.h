// Handing one gauge sample to the metrics library's sink.
#pragma once

#include <string>
#include <vector>

#include "platform/prom/desc.h"
#include "platform/prom/metric.h"

namespace metrics {

// A sample the metrics library refuses (a label value that is not valid UTF-8) is left out.
void SendGauge(prom::Sink& sink, const prom::Desc& desc, double value,
               std::vector<std::string> label_values);

}  // namespace metrics
