/*
 * Keeps the spellings of a level in one table indexed by the enum's value, so its rows must stay
 * in the order of Level, 0 to 3, while reading a configured threshold is a separate comparison.
 */
#include "pkg/logger/levels.h"

#include <array>

namespace logger {
namespace {

struct LevelNames {
  std::string_view file;
  std::string_view plain;
  std::string_view coloured;
  int colour;
};

// Indexed by Level, most severe first.
constexpr std::array<LevelNames, 4> kNames{{
    {"ERROR", "error", "ERRO", 31},
    {"WARNING", "warning", "WARN", 33},
    {"INFO", "info", "INFO", 36},
    {"DEBUG", "debug", "DEBU", 37},
}};

// The index is not checked: a Level cast from a number outside 0..3 would read past the table.
const LevelNames& NamesOf(Level level) { return kNames[static_cast<size_t>(level)]; }

}  // namespace

std::string_view FileLevelName(Level level) { return NamesOf(level).file; }
std::string_view PlainLevelName(Level level) { return NamesOf(level).plain; }
std::string_view ColouredLevelName(Level level) { return NamesOf(level).coloured; }
int LevelColour(Level level) { return NamesOf(level).colour; }

// Matches exactly, so "error" and "warning" give nullopt, on which Init falls back to warn.
std::optional<Level> ThresholdNamed(std::string_view lowered) {
  if (lowered == "debug") return Level::kDebug;
  if (lowered == "info") return Level::kInfo;
  if (lowered == "warn") return Level::kWarn;
  return std::nullopt;
}

}  // namespace logger
