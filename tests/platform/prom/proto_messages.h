// Families and samples as the reference library's generated messages, to compare the program's
// own encoders with the library's.
#pragma once

#include "metrics.pb.h"
#include "platform/prom/gather.h"

namespace prom::testing {

void FillMetric(const Sample& sample, MetricType type, io::prometheus::client::Metric* metric);
void FillFamily(const Family& family, io::prometheus::client::MetricFamily* message);

}  // namespace prom::testing
