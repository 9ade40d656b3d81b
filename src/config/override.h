#pragma once

#include "config/settings.h"

namespace config {

// Lets `scrape_uri`, given on the command line, replace the one from the configuration file.
// Nothing happens, and nothing is logged, when the option was not given (empty).
void ApplyScrapeUriOverride(const std::string& scrape_uri, Settings& settings);

}  // namespace config
