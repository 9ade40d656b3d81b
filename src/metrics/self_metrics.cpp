#include "metrics/self_metrics.h"

#include <utility>

#include "metrics/gauge.h"

namespace metrics {
namespace {

// The label names of a family: the engine's when it has a name, then the family's own.
std::vector<std::string> NamesWith(const std::string& engine, std::vector<std::string> own) {
  if (!engine.empty()) own.insert(own.begin(), "engine");
  return own;
}

}  // namespace

SelfMetrics::SelfMetrics(std::string engine)
    : engine_(std::move(engine)),
      engine_up_("brinewatch_engine_up",
                 "Whether the container engine answered the container list request (1) or not (0)",
                 NamesWith(engine_, {})),
      duration_("brinewatch_collection_duration_seconds",
                "Time the collection pass took, in seconds", NamesWith(engine_, {})),
      listed_("brinewatch_containers_listed",
              "Running containers the engine listed in the collection pass",
              NamesWith(engine_, {})),
      watched_("brinewatch_containers_watched",
               "Listed containers that the include and exclude rules of the containers section "
               "watch in the collection pass",
               NamesWith(engine_, {})),
      left_out_("brinewatch_containers_left_out",
                "Listed containers without figures in this answer, by reason: error (the stats "
                "request or its reply failed) or deadline (not sampled by the scrape's deadline)",
                NamesWith(engine_, {"reason"})),
      events_up_("brinewatch_events_up",
                 "Whether the engine's event stream is open (1) or not (0): while it is not, the "
                 "event families miss what happens until it is asked again",
                 NamesWith(engine_, {})) {}

prom::LabelValueSet SelfMetrics::Values(std::vector<std::string> own) const {
  if (!engine_.empty()) own.insert(own.begin(), engine_);
  return prom::LabelValueSet(std::move(own));
}

void SelfMetrics::Send(const PassReport& report, prom::Sink& sink) const {
  const prom::LabelValueSet engine = Values({});
  SendGauge(sink, engine_up_, report.engine_up ? 1 : 0, engine);
  SendGauge(sink, duration_, report.duration_seconds, engine);
  SendGauge(sink, listed_, static_cast<double>(report.listed), engine);
  SendGauge(sink, watched_, static_cast<double>(report.watched), engine);
  SendGauge(sink, left_out_, static_cast<double>(report.failed), Values({"error"}));
  SendGauge(sink, left_out_, static_cast<double>(report.past_deadline), Values({"deadline"}));
  if (report.events_up) SendGauge(sink, events_up_, *report.events_up ? 1 : 0, engine);
}

}  // namespace metrics
