#include "metrics/program_metrics.h"

#include <utility>

#include "metrics/gauge.h"

namespace metrics {

ProgramMetrics::ProgramMetrics(BuildInfo build, std::string process_dir)
    : build_(std::move(build)),
      build_info_("brinewatch_build_info",
                  "A metric with a constant '1' value labeled by the version and the revision "
                  "brinewatch was built from",
                  {"version", "revision"}),
      process_(std::move(process_dir)) {}

void ProgramMetrics::Collect(prom::Sink& sink) {
  SendGauge(sink, build_info_, 1, {build_.Version, build_.Revision});
  process_.Send(sink);
}

}  // namespace metrics
