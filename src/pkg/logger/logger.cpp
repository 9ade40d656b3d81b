// The process-wide logger: console phase on standard error, then the file phase on a
// FileRotator.
#include "pkg/logger/logger.h"

#include <time.h>
#include <unistd.h>

#include <atomic>
#include <optional>

#include "pkg/logger/console_format.h"
#include "pkg/logger/file_format.h"
#include "pkg/logger/file_rotator.h"
#include "pkg/logger/levels.h"
#include "pkg/utils/ascii.h"
#include "pkg/utils/mutex.h"
#include "pkg/utils/until_exit.h"
#include "pkg/utils/write_all.h"

namespace logger {
namespace {

constexpr std::string_view kStderrName = "/dev/stderr";
constexpr std::string_view kStdoutName = "/dev/stdout";
constexpr std::string_view kWriteFailed = "Failed to write to log, %v\n";
constexpr std::string_view kUnknownLevel = "unknown log level: %s, use default level: warn";
constexpr std::string_view kSupportedLevels = "support level is [debug,info,warn]";

// Read by every logging thread without a lock; written by InitDefaultLog and Init.
std::atomic<int> g_threshold{static_cast<int>(Level::kInfo)};

// Output, line format and caller reporting. The lock is held from formatting a line until its
// write returns, so lines never interleave and the FileRotator needs no lock of its own.
struct Settings {
  utils::Mutex mu;  // any thread that logs, and the two set-ups
  // The file phase's output; null: standard error.
  FileRotator* rotator GUARDED_BY(mu) PT_GUARDED_BY(mu) = nullptr;
  bool file_format GUARDED_BY(mu) = false;
  bool report_caller GUARDED_BY(mu) = false;
  std::optional<ConsoleStyle> console_style GUARDED_BY(mu);  // decided at the first console line
};

Settings& GetSettings() {
  static Settings* settings = utils::NewUntilExit<Settings>();  // threads may log during exit
  return *settings;
}

std::string FormatLocked(Settings& s, Level level, std::string_view message,
                         std::chrono::system_clock::time_point now,
                         const std::source_location& where, std::span<const Field> fields)
    REQUIRES(s.mu) {
  if (s.file_format) {
    return FormatFileLine(Record{.level = level,
                                 .message = message,
                                 .time = now,
                                 .caller = s.report_caller ? &where : nullptr,
                                 .fields = fields});
  }
  if (!s.console_style) s.console_style = StderrConsoleStyle();
  return FormatConsoleLine(*s.console_style, level, message);
}

utils::WriteResult WriteLocked(Settings& s, std::string_view line) REQUIRES(s.mu) {
  if (s.rotator != nullptr) return s.rotator->Write(line);
  return utils::WriteAll(STDERR_FILENO, line, kStderrName);
}

void ReportWriteFailure(const utils::Error& error) {
  utils::WriteAll(STDERR_FILENO, utils::Sprintf(kWriteFailed, error), kStderrName);
}

// The console phase with no rotator (its terminal check made afresh at the next line), else the
// file phase on `rotator`: caller reporting, line format, then output.
void SwitchPhase(FileRotator* rotator) {
  ::tzset();
  Settings& s = GetSettings();
  utils::MutexLock lock(s.mu);
  s.report_caller = rotator != nullptr;
  s.file_format = rotator != nullptr;
  s.rotator = rotator;
  if (rotator == nullptr) s.console_style.reset();
}

void SetThreshold(Level level) { g_threshold.store(static_cast<int>(level)); }

}  // namespace

bool Enabled(Level level) {
  return static_cast<int>(level) <= g_threshold.load(std::memory_order_relaxed);
}

void Log(Level level, std::string message, const std::source_location& where,
         std::span<const Field> fields) {
  auto now = std::chrono::system_clock::now();
  Settings& s = GetSettings();
  utils::MutexLock lock(s.mu);
  std::string line = FormatLocked(s, level, message, now, where, fields);
  if (utils::WriteResult result = WriteLocked(s, line); result.error)
    ReportWriteFailure(result.error);
}

void InitDefaultLog() {
  SwitchPhase(nullptr);
  SetThreshold(Level::kInfo);
}

void Init(FileRotator* rotator, std::string_view level) {
  if (rotator != nullptr) SwitchPhase(rotator);
  std::string lowered = utils::LowerAscii(level);
  std::optional<Level> threshold = ThresholdNamed(lowered);
  SetThreshold(threshold.value_or(Level::kWarn));
  if (!threshold) {
    Warnf(kUnknownLevel, lowered);
    Warnf(kSupportedLevels);
  }
}

void WriteStdout(std::string_view text) { utils::WriteAll(STDOUT_FILENO, text, kStdoutName); }

}  // namespace logger
