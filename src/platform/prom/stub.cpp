// Placeholder until the exposition layer lands.
#include "platform/prom/handler.h"

namespace prom {

utils::Result<ConstMetric> NewConstGauge(const Desc& desc, double value,
                                         std::vector<std::string> label_values) {
  if (label_values.size() != desc.label_names().size()) {
    return utils::Error("inconsistent label cardinality");
  }
  // The address of `desc` is stored, so the descriptor must outlive the sample.
  return ConstMetric{&desc, MetricType::kGauge, value, std::move(label_values)};
}

utils::Error Registry::Register(std::shared_ptr<Collector> collector) {
  std::lock_guard lock(mu_);
  collectors_.push_back(std::move(collector));
  return {};
}

std::vector<std::shared_ptr<Collector>> Registry::Collectors() const {
  std::lock_guard lock(mu_);
  return collectors_;
}

// Runs each registered collector but discards its samples, and sets nothing in the reply except
// the Content-Type header. Both text arguments are ignored.
Reply ServeMetrics(const Registry& registry, std::string_view, std::string_view) {
  struct Discard : Sink {
    void Send(ConstMetric) override {}
  } sink;
  // The loop walks a copy of the list, so the registry's lock is free while a collector runs.
  for (auto& c : registry.Collectors()) c->Collect(sink);
  Reply reply;
  reply.headers.emplace_back("Content-Type",
                             "text/plain; version=0.0.4; charset=utf-8; escaping=underscores");
  return reply;
}

}  // namespace prom
