#include "platform/prom/proto_messages.h"

#include <string>

namespace prom::testing {
namespace {

namespace pb = io::prometheus::client;

pb::MetricType ProtoType(MetricType type) {
  switch (type) {
    case MetricType::kCounter:
      return pb::COUNTER;
    case MetricType::kUntyped:
      return pb::UNTYPED;
    case MetricType::kGauge:
      break;
  }
  return pb::GAUGE;
}

}  // namespace

void FillMetric(const Sample& sample, MetricType type, pb::Metric* metric) {
  for (size_t i = 0; i < sample.values.size(); ++i) {
    pb::LabelPair* label = metric->add_label();
    label->set_name(sample.labels->names[i]);
    label->set_value(std::string(sample.values[i]));
  }
  switch (type) {
    case MetricType::kCounter:
      metric->mutable_counter()->set_value(sample.value);
      break;
    case MetricType::kUntyped:
      metric->mutable_untyped()->set_value(sample.value);
      break;
    case MetricType::kGauge:
      metric->mutable_gauge()->set_value(sample.value);
      break;
  }
}

void FillFamily(const Family& family, pb::MetricFamily* message) {
  message->set_name(family.name);
  message->set_help(family.help);
  message->set_type(ProtoType(family.type));
  for (const Sample& sample : family.samples)
    FillMetric(sample, family.type, message->add_metric());
}

}  // namespace prom::testing
