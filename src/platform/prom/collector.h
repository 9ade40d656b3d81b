#pragma once

#include "platform/prom/metric.h"

namespace prom {

// A source of samples. Collect may be called from several threads at once.
class Collector {
 public:
  virtual ~Collector() = default;
  virtual void Collect(Sink& sink) = 0;
};

}  // namespace prom
