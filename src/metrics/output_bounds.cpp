#include "metrics/output_bounds.h"

#include <vector>

#include "pkg/utils/format.h"

namespace metrics {
namespace {

// Keeps one container's samples until it is known whether they fit.
class HeldSamples : public prom::Sink {
 public:
  void Send(prom::ConstMetric metric) override { samples.push_back(std::move(metric)); }
  std::vector<prom::ConstMetric> samples;
};

// The bytes of label values the samples write: a shared set counts once for each sample.
size_t LabelBytes(const std::vector<prom::ConstMetric>& samples) {
  size_t bytes = 0;
  for (const prom::ConstMetric& sample : samples) {
    for (const std::string& value : sample.label_values) bytes += value.size();
  }
  return bytes;
}

utils::Error LabelBeyondBound(std::string_view what, std::string_view value) {
  if (value.size() <= kMaxLabelValueBytes) return {};
  return utils::Error(utils::Sprintf("%s of %d bytes is longer than the %d bytes of a label value",
                                     what, value.size(), kMaxLabelValueBytes));
}

}  // namespace

utils::Error SummaryBeyondBounds(const ContainerSummary& container) {
  if (utils::Error err = LabelBeyondBound("ID", container.ID)) return err;
  std::string_view name = container.FirstName;  // the label drops its first byte
  if (!name.empty()) name.remove_prefix(1);
  return LabelBeyondBound("name", name);
}

utils::Error RecordBeyondBounds(const ContainerMetrics& record) {
  // The event families' records come from event lines, not from a checked list entry.
  if (utils::Error err = LabelBeyondBound("ID", record.ID)) return err;
  if (utils::Error err = LabelBeyondBound("name", record.Name)) return err;
  if (record.NetworkStats.size() > kMaxInterfaces) {
    return utils::Error(utils::Sprintf("%d network interfaces are more than the %d exported",
                                       record.NetworkStats.size(), kMaxInterfaces));
  }
  for (const auto& [interface, stats] : record.NetworkStats) {
    if (utils::Error err = LabelBeyondBound("interface name", interface)) return err;
  }
  if (utils::Error err = LabelBeyondBound("image", record.Image)) return err;
  for (const std::string& value : record.EngineLabels) {
    if (utils::Error err = LabelBeyondBound("engine label value", value)) return err;
  }
  return {};
}

bool PassLabelBudget::Send(const FamilySet& families, const ContainerMetrics& record,
                           prom::Sink& sink) {
  HeldSamples held;
  families.Send(record, held);
  return Hand(held.samples, sink);
}

bool PassLabelBudget::SendEvents(const FamilySet& families, const ContainerMetrics& record,
                                 prom::Sink& sink) {
  HeldSamples held;
  families.SendEvents(record, held);
  return Hand(held.samples, sink);
}

bool PassLabelBudget::Hand(std::vector<prom::ConstMetric>& samples, prom::Sink& sink) {
  const size_t bytes = LabelBytes(samples);
  if (bytes > bound_ - used_) {
    ++left_out_;
    return false;
  }
  used_ += bytes;
  for (prom::ConstMetric& sample : samples) sink.Send(std::move(sample));
  return true;
}

std::string PassLabelBudget::LeftOutLine(size_t left_out, size_t of) const {
  return utils::Sprintf(
      "Exposition bound reached: %d of %d containers left out, their series beyond the %d bytes "
      "of label values a scrape may carry",
      left_out, of, bound_);
}

std::string_view LoggedContainerId(std::string_view id) {
  return id.substr(0, kMaxLabelValueBytes);
}

std::string ContainerLeftOutLine(std::string_view id, const utils::Error& why) {
  return utils::Sprintf("Error exporting container %s: %v", LoggedContainerId(id), why);
}

}  // namespace metrics
