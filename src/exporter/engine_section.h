// Reading the `engine` section from the configuration file's text. Each key is checked on its
// own: a refused value keeps that key's default and is reported with the key and the reason,
// while the other keys still apply.
#pragma once

#include <string_view>
#include <vector>

#include "exporter/engine_config.h"
#include "exporter/section_reader.h"

namespace exporter {

// A key of the section whose value was refused ("engine" for the section itself).
using EngineKeyProblem = KeyProblem;

// The section's keys, for `reading`; the `engines` list reads the same keys in each entry.
std::vector<yaml::Field<EngineSection>> EngineFields(SectionReading<EngineSection>& reading);

// Reads the `engine` mapping of the first document of `text` over `config`.
std::vector<EngineKeyProblem> ReadEngineSection(std::string_view text, EngineSection& config);

}  // namespace exporter
