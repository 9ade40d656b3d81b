// The process-wide logger. It starts in the console phase (standard error, threshold info) and
// is switched once, during set-up, to the rotating log file.
//
//   logger::Infof("Server is running on %s", address);
//   logger::Errorw({{"method", method}, {"path", path}}, "Failed to write healthz response");
//
// The threshold is tested before anything is formatted; the caller's source location is taken
// from the statement that logs.
#pragma once

#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <source_location>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "pkg/utils/format.h"
#include "pkg/utils/result.h"

namespace logger {

class FileRotator;

// From most to least severe.
enum class Level : int { kError = 0, kWarn = 1, kInfo = 2, kDebug = 3 };

// A format text together with the location of the logging statement.
struct Format {
  std::string_view text;
  std::source_location where;

  // clang-format 14 would join the requires clause and the name on one line.
  // clang-format off
  template <class T>
    requires std::convertible_to<const T&, std::string_view>
  Format(const T& t, std::source_location w = std::source_location::current())  // NOLINT
      : text(t), where(w) {}
  // clang-format on
};

// Field values; only texts, booleans, integers and points in time are written.
using FieldValue = std::variant<std::string, bool, int64_t, std::chrono::system_clock::time_point,
                                utils::Error, double>;
struct Field {
  std::string key;
  FieldValue value;
};

// True when a line at `level` passes the threshold. Lock-free.
bool Enabled(Level level);

// Writes one line (already formatted message) at `level`.
void Log(Level level, std::string message, const std::source_location& where,
         std::span<const Field> fields = {});

template <class... Args>
void Logf(Level level, const Format& f, const Args&... args) {
  if (Enabled(level)) Log(level, utils::Sprintf(f.text, args...), f.where);
}
template <class... Args>
void Errorf(const Format& f, const Args&... args) {
  Logf(Level::kError, f, args...);
}
template <class... Args>
void Warnf(const Format& f, const Args&... args) {
  Logf(Level::kWarn, f, args...);
}
template <class... Args>
void Infof(const Format& f, const Args&... args) {
  Logf(Level::kInfo, f, args...);
}
template <class... Args>
void Debugf(const Format& f, const Args&... args) {
  Logf(Level::kDebug, f, args...);
}

// A line with fields; `f` is the message.
template <class... Args>
void Errorw(std::initializer_list<Field> fields, const Format& f, const Args&... args) {
  if (Enabled(Level::kError)) {
    Log(Level::kError, utils::Sprintf(f.text, args...), f.where,
        std::span<const Field>(fields.begin(), fields.size()));
  }
}

// Starts the console phase: standard error, console line format, threshold info.
void InitDefaultLog();

// Switches to the file phase when `rotator` is given (file line format, caller locations), then
// sets the threshold from `level`.
void Init(FileRotator* rotator, std::string_view level);

// Writes the formatted text to standard output as it is, then logs it at info.
void WriteStdout(std::string_view text);
template <class... Args>
void LogOutput(const Format& f, const Args&... args) {
  std::string text = utils::Sprintf(f.text, args...);
  WriteStdout(text);
  if (Enabled(Level::kInfo)) Log(Level::kInfo, std::move(text), f.where);
}

}  // namespace logger
