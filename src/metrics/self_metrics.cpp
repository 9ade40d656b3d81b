#include "metrics/self_metrics.h"

#include "metrics/gauge.h"

namespace metrics {

SelfMetrics::SelfMetrics()
    : engine_up_("brinewatch_engine_up",
                 "Whether the container engine answered the container list request (1) or not (0)",
                 {}),
      duration_("brinewatch_collection_duration_seconds",
                "Time the collection pass took, in seconds", {}),
      listed_("brinewatch_containers_listed",
              "Running containers the engine listed in the collection pass", {}),
      watched_("brinewatch_containers_watched",
               "Listed containers that the include and exclude rules of the containers section "
               "watch in the collection pass",
               {}),
      left_out_("brinewatch_containers_left_out",
                "Listed containers without figures in this answer, by reason: error (the stats "
                "request or its reply failed) or deadline (not sampled by the scrape's deadline)",
                {"reason"}) {}

void SelfMetrics::Send(const PassReport& report, prom::Sink& sink) const {
  SendGauge(sink, engine_up_, report.engine_up ? 1 : 0, {});
  SendGauge(sink, duration_, report.duration_seconds, {});
  SendGauge(sink, listed_, static_cast<double>(report.listed), {});
  SendGauge(sink, watched_, static_cast<double>(report.watched), {});
  SendGauge(sink, left_out_, static_cast<double>(report.failed), {"error"});
  SendGauge(sink, left_out_, static_cast<double>(report.past_deadline), {"deadline"});
}

}  // namespace metrics
