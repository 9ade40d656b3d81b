// The second reading of the configuration file: the exporter settings.
#pragma once

#include <string>
#include <string_view>

#include "config/settings.h"
#include "pkg/utils/result.h"

namespace exporter {

// Logged whenever a problem with the configuration file leaves the defaults in place.
inline constexpr std::string_view kUseDefaultConfig = "Use default config";

// Reads the first document of the file at `path`, the `config` option's, into `settings`.
// A missing file is logged and is no error; a file that cannot be opened, holds no document
// ("EOF"), is malformed or holds values of the wrong type gives an error.
utils::Error Unpack(const std::string& path, config::Settings& settings);

}  // namespace exporter
