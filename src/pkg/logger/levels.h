// The names under which a level is written and read.
#pragma once

#include <optional>
#include <string_view>

#include "pkg/logger/logger.h"

namespace logger {

// "ERROR", "WARNING", "INFO", "DEBUG": the file line form.
std::string_view FileLevelName(Level level);
// "error", "warning", "info", "debug": the plain console form.
std::string_view PlainLevelName(Level level);
// "ERRO", "WARN", "INFO", "DEBU": the coloured console form.
std::string_view ColouredLevelName(Level level);
// The terminal graphics code of the coloured form: 31, 33, 36, 37.
int LevelColour(Level level);

// The threshold named by an already lower-cased configuration text: "debug", "info" or "warn".
std::optional<Level> ThresholdNamed(std::string_view lowered);

}  // namespace logger
