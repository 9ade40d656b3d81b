// The engine's inspect reply of one container (/containers/{id}/json): when it started, how
// often it restarted, whether the kernel's OOM killer ended it, its health and its CPU limit.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "metrics/container_details.h"
#include "pkg/utils/result.h"

namespace metrics {

// The longest inspect reply read: a few kilobytes, with the health check's last five outputs of
// at most 4 KiB each.
inline constexpr size_t kMaxInspectReplyBytes = size_t{1} << 20;

// Decodes an inspect reply: "State" ("StartedAt", "OOMKilled", "Health"/"Status"),
// "RestartCount" and "HostConfig" ("NanoCpus", "CpuQuota", "CpuPeriod"). Absent or null members
// read as nothing; other members are not looked at.
utils::Result<ContainerDetails> DecodeContainerInspect(std::string_view body);

}  // namespace metrics
