// Reading the `engine` section from the configuration file's text. Each key is checked on its
// own: a refused value keeps that key's default and is reported with the key and the reason,
// while the other keys still apply. Problems of the document as a whole (a syntax error, a
// document that is no mapping) belong to the other readings of the file, which report them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "exporter/engine_config.h"

namespace exporter {

// A key of the section whose value was refused.
struct EngineKeyProblem {
  std::string key;           // "stats_concurrency", or "engine" for the section itself
  std::string reason;        // what is wrong with the value
  std::string default_text;  // the value kept instead
  friend bool operator==(const EngineKeyProblem&, const EngineKeyProblem&) = default;
};

// Reads the `engine` mapping of the first document of `text` over `config`.
std::vector<EngineKeyProblem> ReadEngineSection(std::string_view text, EngineConfig& config);

}  // namespace exporter
