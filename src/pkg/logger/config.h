#pragma once

#include <string>

#include "pkg/utils/duration.h"

namespace logger {

// The logging section of the configuration file (key "log").
struct Config {
  std::string Level;       // "level"
  std::string LogPath;     // "log_path"
  std::string MaxSize;     // "max_size", a byte-size text
  utils::Duration MaxAge;  // "max_age"
  friend bool operator==(const Config&, const Config&) = default;
};

}  // namespace logger
