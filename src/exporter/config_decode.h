// How the configuration records are read from YAML: their keys and type names.
#pragma once

#include <string_view>

#include "config/settings.h"
#include "exporter/config.h"
#include "pkg/logger/config.h"
#include "pkg/utils/result.h"
#include "platform/yaml/decoder.h"

namespace exporter {

const yaml::Schema<logger::Config>& LoggerConfigSchema();
const yaml::Schema<Config>& ConfigSchema();
const yaml::Schema<config::Settings>& SettingsSchema();

// Decodes the first document of `text` over `config`. A text without a document (empty, or
// only comments) changes nothing and is not an error. After a syntax error nothing is
// applied; after type errors everything else is.
utils::Error ParseConfig(std::string_view text, Config& config);

}  // namespace exporter
