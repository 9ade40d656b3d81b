// The engine's list of running containers.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "metrics/container_summary.h"
#include "pkg/utils/result.h"

namespace metrics {

// The longest list reply read: about 50,000 containers of Docker's list entries of 1.3 KB
// (with a few labels and mounts each, still tens of thousands).
inline constexpr size_t kMaxListReplyBytes = size_t{64} << 20;

// Decodes a list reply: a JSON array of summaries with "Id" (string), "Names" (array of
// strings), "Image" and "State" (strings), "Created" (integer) and "Labels" (object of
// strings); other members are skipped unread. The body is taken over: it is padded and parsed
// in place.
utils::Result<std::vector<ContainerSummary>> DecodeContainerList(std::string body);

}  // namespace metrics
