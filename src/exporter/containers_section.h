// Reading the `containers` section from the configuration file's text: the groups of families
// to add, the engine labels to copy and the containers to watch. Each key is checked on its
// own, as in the engine section; in the lists, each item is checked on its own too: an item
// that cannot be used is reported and left out, and the others apply.
#pragma once

#include <string_view>
#include <vector>

#include "exporter/section_reader.h"
#include "metrics/collector_config.h"

namespace exporter {

// Reads the `containers` mapping of the first document of `text` over `config`.
std::vector<KeyProblem> ReadContainersSection(std::string_view text,
                                              metrics::ContainersConfig& config);

}  // namespace exporter
