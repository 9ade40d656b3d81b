#pragma once

#include <string>

namespace config {

// The exporter settings read from the configuration file.
struct Settings {
  std::string ScrapeUri;  // "scrape_uri"
  bool Insecure = false;  // "insecure"
  friend bool operator==(const Settings&, const Settings&) = default;
};

}  // namespace config
