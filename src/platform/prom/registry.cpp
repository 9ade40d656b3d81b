/*
 * Keeps collectors in registration order behind one lock and hands out copies of the list, so
 * callers can walk it unlocked.
 */
#include "platform/prom/registry.h"

namespace prom {

utils::Error Registry::Register(std::shared_ptr<Collector> collector) {
  if (!collector) return utils::Error("cannot register a null collector");
  std::lock_guard lock(mu_);
  collectors_.push_back(std::move(collector));
  return {};
}

std::vector<std::shared_ptr<Collector>> Registry::Collectors() const {
  std::lock_guard lock(mu_);
  return collectors_;
}

}  // namespace prom
