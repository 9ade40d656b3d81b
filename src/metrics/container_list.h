// The engine's list of running containers.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/utils/result.h"

namespace metrics {

// The longest list reply read: about 50,000 containers of Docker's list entries of 1.3 KB
// (with a few labels and mounts each, still tens of thousands).
inline constexpr size_t kMaxListReplyBytes = size_t{64} << 20;

// What the collector uses of a container summary.
struct ContainerSummary {
  std::string ID;         // "Id"
  std::string FirstName;  // the first entry of "Names", or "" when it has none
};

// Decodes a list reply: a JSON array of summaries with "Id" (string) and "Names" (array of
// strings); other members are skipped unread. The body is taken over: it is padded and parsed
// in place.
utils::Result<std::vector<ContainerSummary>> decodeContainerList(std::string body);

// The container's label name: its first name without the engine's leading byte ("/web" gives
// "web").
std::string containerName(const ContainerSummary& summary);

}  // namespace metrics
