// The families one configuration serves, with their descriptors, and the hand-over of one
// container's samples to them. Built when the configuration is taken, then read-only: the
// passes that started after it share it without a lock.
#pragma once

#include <array>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "metrics/collector_config.h"
#include "metrics/container_figures.h"
#include "metrics/families.h"
#include "platform/prom/desc.h"
#include "platform/prom/label_value_set.h"
#include "platform/prom/metric.h"

namespace metrics {

// How many containers the engine holds in each of kContainerStates.
using StateCounts = std::array<size_t, std::size(kContainerStates)>;

class FamilySet {
 public:
  // `engine`: the name every sample carries as its `engine` label, or "" for none (the one
  // engine DOCKER_HOST names).
  explicit FamilySet(const ContainersConfig& config = {}, std::string engine = {});
  FamilySet(const FamilySet&) = delete;
  FamilySet& operator=(const FamilySet&) = delete;

  // Whether a family of `group` is served.
  bool Serves(Group group) const { return groups_[static_cast<size_t>(group)]; }
  // Hands over the samples of one container: one per container family, then one per
  // interface family and interface.
  void Send(const ContainerMetrics& record, prom::Sink& sink) const;
  // Hands over the event families' samples of one container the events told of.
  void SendEvents(const ContainerMetrics& record, prom::Sink& sink) const;
  // Hands over the counts of containers by state.
  void SendStates(const StateCounts& counts, prom::Sink& sink) const;
  // The descriptor of the family under `key` ("cpuUsagePercent", …), or null when it is not
  // served.
  const prom::Desc* Descriptor(std::string_view key) const;
  // Sends each served family's descriptor once.
  void Describe(const std::function<void(const prom::Desc&)>& send) const;

 private:
  struct Served {
    const Family* family;
    prom::Desc desc;
  };
  void SendHealth(const ContainerMetrics& record, prom::Sink& sink) const;
  prom::LabelValueSet ValuesOf(const ContainerMetrics& record, const std::string* own,
                               bool with_engine_labels) const;

  Groups groups_;
  bool labels_on_all_ = false;
  std::vector<Served> served_;  // reserved whole before it is filled: the pointers stay valid
  std::vector<const Served*> container_;  // kContainer and kInfo families
  std::vector<const Served*> interface_;
  std::vector<const Served*> events_;  // kEvents families
  const Served* event_health_ = nullptr;
  const Served* health_ = nullptr;
  const Served* state_ = nullptr;
  std::string engine_;
};

}  // namespace metrics
