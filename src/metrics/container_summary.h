// What the engine's list tells of one container: the identity the samples are labelled with, and
// what the include and exclude rules and the info group read.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

namespace metrics {

// What the collector uses of a container summary.
struct ContainerSummary {
  std::string ID;         // "Id"
  std::string FirstName;  // the first entry of "Names", or "" when it has none
  std::string Image{};    // "Image"
  int64_t Created = 0;    // "Created": Unix seconds
  std::string State{};    // "State": "running", "exited", ...
  std::vector<std::pair<std::string, std::string>> Labels{};  // "Labels", in reply order
};

// Which members of the summaries a pass uses; the others are skipped unread. By default all.
struct ListMembers {
  bool names = true;
  bool image_and_created = true;
  bool state = true;
  bool all_labels = true;
  std::vector<std::string> label_keys;  // the labels kept when not all_labels
};

// The value of the engine label `key`, or nothing when the container has none.
const std::string* LabelValue(const ContainerSummary& summary, std::string_view key);

// The container's label name: its first name without the engine's leading byte ("/web" gives
// "web").
std::string ContainerName(const ContainerSummary& summary);

// The IDs of `listed`, viewing into it: what state kept by container keeps of a pass's list.
std::unordered_set<std::string_view> ListedIds(const std::vector<ContainerSummary>& listed);

}  // namespace metrics
