// Every container family the collector can serve, as one table: its name, type, help text and
// labels, the group of the `containers` section that turns it on (the 13 families every
// exporter serves belong to no group), the figure it reads from the container's record, and the
// sources that report that figure. Adding a family is one row here, and its figure in
// ContainerMetrics when it needs a new one.
#pragma once

#include <bitset>
#include <optional>
#include <span>
#include <string_view>

#include "metrics/container_counters.h"
#include "metrics/container_figures.h"
#include "platform/prom/metric.h"

namespace metrics {

// The groups of families the `containers` section can add, and the families always served.
enum class Group {
  kDefault,     // the 13 families served whatever the configuration says
  kCpu,         // CPU time counters
  kThrottling,  // the CPU quota's periods and throttling
  kMemory,      // working set and anonymous memory
  kPids,        // processes and their limit
  kBlkio,       // bytes read and written on block devices
  kInfo,        // container_info and the creation time, from the list
  kLifecycle,   // start time, restarts, OOM kill, health, CPU limit: one inspect request each
  kState,       // containers by state: one more list request with all=1 per pass
  kKernel,      // OOM kills and pressure stall time: only the cgroup files have them
  kEvents,      // starts, exits, OOM events, health changes: from the engine's event stream
};
inline constexpr size_t kGroupCount = static_cast<size_t>(Group::kEvents) + 1;  // kEvents is last
using Groups = std::bitset<kGroupCount>;

// The group named `name` in the configuration ("cpu", ...); nothing for an unknown name or for
// the default families, which are no group one can name.
std::optional<Group> GroupNamed(std::string_view name);
// The group's name as the configuration writes it ("" for kDefault).
std::string_view GroupName(Group group);
// The names of all groups, in table order, joined by ", ".
std::string_view GroupNames();

// The labels a family's samples carry. Every container family starts with the base labels
// (container_id, container_name) and adds its own; `labels_on_all` appends the copied engine
// labels to them.
enum class Labels {
  kContainer,    // the base labels
  kInterface,    // the base labels, interface: one sample per network interface
  kHealth,       // the base labels, status: one sample per health status
  kInfo,         // the base labels, image, then every copied engine label
  kPerState,     // state: one sample per container state, not per container
  kEvents,       // the base labels, image, then every copied engine label: from the events
  kEventHealth,  // the base labels, status, image, then every copied engine label
};

struct Family {
  std::string_view key;  // the descriptor's key ("cpuUsagePercent"); the name for new families
  std::string_view name;
  std::string_view help;
  prom::MetricType type;
  Labels labels;
  Group group;
  // The container's figure; nothing leaves the sample out. Null for kInterface, kHealth,
  // kPerState and kEventHealth families, whose values come from their own lists.
  std::optional<double> (*value)(const ContainerMetrics&);
  // For kInterface families: the interface's figure.
  double (*interface_value)(const NetworkStats&);
  Sources sources;  // the sources whose counters carry the figure
};

// Every family, the 13 default ones first in their traditional order.
std::span<const Family> AllFamilies();

// The health statuses container_health_status has a sample for, in this order.
inline constexpr std::string_view kHealthStatuses[] = {"healthy", "unhealthy", "starting"};
// The container states brinewatch_containers has a sample for, in this order.
inline constexpr std::string_view kContainerStates[] = {"running", "paused",  "restarting",
                                                        "exited",  "created", "dead"};

}  // namespace metrics
