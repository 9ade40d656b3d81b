#include "metrics/output_bounds.h"

#include "metrics/plain_log.h"
#include "pkg/utils/format.h"

namespace metrics {
namespace {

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

std::string_view LoggedContainerId(std::string_view id) {
  return id.substr(0, kMaxLabelValueBytes);
}

std::string ContainerLeftOutLine(std::string_view id, const utils::Error& why) {
  return utils::Sprintf("Error exporting container %s: %v", LoggedContainerId(id), why);
}

}  // namespace metrics
