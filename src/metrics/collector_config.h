// How the container collector talks to the engine and what it serves. Every default keeps the
// behaviour of an exporter without the engine and containers sections: one stats request after
// another, 30 seconds per engine request, no families of the exporter's own, both samples of a
// stats answer from the engine, the 13 container families and nothing else.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "metrics/container_filter.h"
#include "metrics/families.h"
#include "pkg/utils/duration.h"

namespace metrics {

// Whether stats requests ask for Docker's one-shot answer: one sample, at once, where the
// ordinary answer waits for a second sample about a second after the first.
enum class OneShotStats {
  kOff,   // false: never
  kOn,    // true: always (an engine that does not know it sends both samples anyway)
  kAuto,  // auto: when the engine is Docker and speaks API 1.41 or later
};

// Where a container's counters come from.
enum class StatsSourceMode {
  kApi,     // api: the engine's stats replies
  kCgroup,  // cgroup: the kernel's files; a container whose files cannot be read is left out
  kAuto,    // auto: the kernel's files where they can be read, the stats replies elsewhere
};

// The `containers` section: the groups of families to add, the engine labels to copy, and the
// containers to watch.
struct ContainersConfig {
  Groups Families;                  // "families"
  std::vector<std::string> Labels;  // "labels": engine label keys for container_info
  bool LabelsOnAll = false;         // "labels_on_all": the copied labels on every series
  ContainerFilter Filter;           // "include" and "exclude"
  // "events_retention": how long the event families keep a container after its last event.
  utils::Duration EventsRetention{15 * utils::Duration::kMinute};
  friend bool operator==(const ContainersConfig&, const ContainersConfig&) = default;
};

struct CollectorConfig {
  int64_t StatsConcurrency = 1;  // "stats_concurrency": stats requests in flight per pass
  // "stats_pipeline": stats requests sent at once on one connection, their answers read in
  // order; 1 sends the next only once the last is answered.
  int64_t StatsPipeline = 1;
  utils::Duration RequestTimeout{30 * utils::Duration::kSecond};  // "request_timeout"
  bool SelfMetrics = false;                   // "self_metrics": the brinewatch_ families
  OneShotStats OneShot = OneShotStats::kOff;  // "one_shot"
  bool CoalesceScrapes = false;  // "coalesce_scrapes": a scrape joins the pass running already
  StatsSourceMode StatsSource = StatsSourceMode::kApi;  // "stats_source"
  std::string CgroupRoot = "/sys/fs/cgroup";            // "cgroup_root"
  std::string ProcRoot = "/proc";                       // "proc_root"
  ContainersConfig Containers;                          // the `containers` section
  friend bool operator==(const CollectorConfig&, const CollectorConfig&) = default;
};

// The Prometheus label name for engine label `key`: "label_" and the key with every character
// outside [a-zA-Z0-9_] turned into "_" ("com.docker.compose.project" gives
// "label_com_docker_compose_project").
std::string EngineLabelName(std::string_view key);

}  // namespace metrics
