// The exporter's own process beside its collection passes: brinewatch_build_info and the
// process families of the client libraries. Served, as the pass's own figures are, when the
// engine section's `self_metrics` is on.
#pragma once

#include <string>

#include "platform/prom/collector.h"
#include "platform/prom/desc.h"
#include "platform/prom/metric.h"
#include "platform/prom/process_metrics.h"

namespace metrics {

// What the program was built from.
struct BuildInfo {
  std::string Version;
  std::string Revision = "unknown";  // the commit, or "unknown" for a build outside git
};

class ProgramMetrics : public prom::Collector {
 public:
  // `process_dir` is the process's directory under /proc (a fixture's in tests).
  explicit ProgramMetrics(BuildInfo build, std::string process_dir = "/proc/self");
  // brinewatch_build_info{version, revision} 1, then the process families.
  void Collect(prom::Sink& sink) override;

 private:
  const BuildInfo build_;
  const prom::Desc build_info_;
  const prom::ProcessMetrics process_;
};

}  // namespace metrics
