// What the engine tells of one container beyond the list: when it started, how often it
// restarted, whether the kernel's OOM killer ended it, its health and its CPU limit.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace metrics {

struct ContainerDetails {
  std::optional<double> StartedAt;  // Unix seconds with the fraction; nothing before a start
  double RestartCount = 0;
  bool OOMKilled = false;
  std::string HealthStatus;        // "healthy", "unhealthy", "starting"; "" without a check
  std::optional<double> CPULimit;  // in CPUs; nothing without a CPU limit
  // "State"/"Pid": the container's first process as the host numbers it; 0 when it runs none.
  int64_t Pid = 0;
  // "HostConfig"/"NetworkMode" is "host": the container shares the host's network namespace,
  // whose interfaces are not its own (the engines report none for it).
  bool HostNetwork = false;
};

}  // namespace metrics
