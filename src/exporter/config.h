#pragma once

#include <cstdint>
#include <string>

#include "pkg/logger/config.h"

namespace exporter {

// The exporter configuration: listen address, port, metrics path and logging settings.
struct Config {
  logger::Config Logging;   // "log"
  std::string Address;      // "address"
  int64_t Port = 0;         // "port"
  std::string MetricsPath;  // "metricsPath"
  friend bool operator==(const Config&, const Config&) = default;
};

// The built-in defaults.
const Config& DefaultConfig();

}  // namespace exporter
