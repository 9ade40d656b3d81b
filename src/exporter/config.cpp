#include "exporter/config.h"

namespace exporter {

const Config& DefaultConfig() {
  static const Config kDefaults{
      .Logging =
          {
              .Level = "debug",
              .LogPath = "/var/log/tarn-exporter/brinewatch-exporter.log",
              .MaxSize = "10MB",
              .MaxAge = utils::Duration{168 * utils::Duration::kHour},
          },
      .Address = "0.0.0.0",
      .Port = 9101,
      .MetricsPath = "/metrics",
  };
  return kDefaults;
}

}  // namespace exporter
