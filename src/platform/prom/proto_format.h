#pragma once

#include <string>

#include "metrics.pb.h"
#include "platform/prom/gather.h"

namespace prom {

// The data-model messages of a sample and of a family.
void FillMetric(const Sample& sample, MetricType type, io::prometheus::client::Metric* metric);
void FillFamily(const Family& family, io::prometheus::client::MetricFamily* message);

// A sample's message in the one-line Protocol Buffers text form, for error messages.
std::string CompactSampleText(const Sample& sample, MetricType type);

// Appends `family` as one MetricFamily message prefixed by its length as a varint.
void AppendDelimited(const Family& family, std::string& out);

// Appends `family` in the multi-line Protocol Buffers text form, then a line feed.
void AppendProtoText(const Family& family, std::string& out);

// Appends `family` in the one-line Protocol Buffers text form, then a line feed.
void AppendProtoCompactText(const Family& family, std::string& out);

}  // namespace prom
