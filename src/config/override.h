#pragma once

#include "config/settings.h"

namespace config {

// Lets a scrape URI given on the command line replace the one from the configuration file.
// Nothing happens, and nothing is logged, when the option was not given.
void ApplyScrapeUriOverride(Settings& settings);

}  // namespace config
