#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "pkg/utils/result.h"
#include "platform/prom/collector.h"

namespace prom {

// The registry that the metrics endpoint exposes. Collectors are unchecked: they describe
// nothing, and every gather checks the samples against each other instead.
class Registry {
 public:
  utils::Error Register(std::shared_ptr<Collector> collector);
  std::vector<std::shared_ptr<Collector>> Collectors() const;

 private:
  mutable std::mutex mu_;  // guards collectors_; registration and gathers on any thread
  std::vector<std::shared_ptr<Collector>> collectors_;
};

}  // namespace prom
