// The engine's list of running containers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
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
  std::string Image{};    // "Image"
  int64_t Created = 0;    // "Created": Unix seconds
  std::string State{};    // "State": "running", "exited", ...
  std::vector<std::pair<std::string, std::string>> Labels{};  // "Labels", in reply order
};

// The value of the engine label `key`, or nothing when the container has none.
const std::string* LabelValue(const ContainerSummary& summary, std::string_view key);

// Decodes a list reply: a JSON array of summaries with "Id" (string), "Names" (array of
// strings), "Image" and "State" (strings), "Created" (integer) and "Labels" (object of
// strings); other members are skipped unread. The body is taken over: it is padded and parsed
// in place.
utils::Result<std::vector<ContainerSummary>> decodeContainerList(std::string body);

// The container's label name: its first name without the engine's leading byte ("/web" gives
// "web").
std::string containerName(const ContainerSummary& summary);

}  // namespace metrics
