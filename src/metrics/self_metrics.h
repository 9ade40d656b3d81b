// The exporter's own figures about each collection pass, so that an engine that is down or slow
// shows in the exposition rather than as an empty answer. Served when the engine section's
// `self_metrics` is on.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "platform/prom/desc.h"
#include "platform/prom/label_value_set.h"
#include "platform/prom/metric.h"

namespace metrics {

// What one pass found.
struct PassReport {
  bool engine_up = false;         // the list request succeeded
  double duration_seconds = 0;    // from the start of the pass to its report
  size_t listed = 0;              // containers in the list reply
  size_t watched = 0;             // of those, the ones the include and exclude rules watch
  size_t failed = 0;              // left out: their stats request or reply failed
  size_t past_deadline = 0;       // left out: not sampled by the scrape's deadline
  std::optional<bool> events_up;  // with the events group: the event stream is open
};

class SelfMetrics {
 public:
  // `engine`: the name every sample carries as its `engine` label, or "" for none.
  explicit SelfMetrics(std::string engine = {});
  // Hands over the pass's gauges: engine up, duration, containers listed and watched, and
  // containers left out by reason ("error", "deadline"); and whether the event stream is open,
  // when watched.
  void Send(const PassReport& report, prom::Sink& sink) const;

 private:
  // The label values of a sample: the engine's name, if any, then `own`.
  prom::LabelValueSet Values(std::vector<std::string> own) const;

  const std::string engine_;
  const prom::Desc engine_up_;
  const prom::Desc duration_;
  const prom::Desc listed_;
  const prom::Desc watched_;
  const prom::Desc left_out_;
  const prom::Desc events_up_;
};

}  // namespace metrics
