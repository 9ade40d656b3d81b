// Interim console logger: plain "level=... msg=..." lines on standard error.
#include "pkg/logger/logger.h"

#include <unistd.h>

#include <atomic>
#include <mutex>

namespace logger {
namespace {

std::atomic<int> g_threshold{static_cast<int>(Level::kInfo)};
std::mutex g_mu;

const char* PlainName(Level level) {
  switch (level) {
    case Level::kError: return "error";
    case Level::kWarn: return "warning";
    case Level::kInfo: return "info";
    case Level::kDebug: return "debug";
  }
  return "info";
}

void WriteAll(int fd, std::string_view s) {
  while (!s.empty()) {
    ssize_t n = ::write(fd, s.data(), s.size());
    if (n <= 0) return;
    s.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace

bool Enabled(Level level) {
  return static_cast<int>(level) <= g_threshold.load(std::memory_order_relaxed);
}

void Log(Level level, std::string message, const std::source_location&, std::span<const Field>) {
  std::lock_guard lock(g_mu);
  std::string line = "level=";
  line += PlainName(level);
  if (!message.empty()) {
    line += " msg=";
    line += utils::Quote(message);
  }
  line += '\n';
  WriteAll(2, line);
}

void InitDefaultLog() { g_threshold.store(static_cast<int>(Level::kInfo)); }

void Init(FileRotator*, std::string_view) {}

void WriteStdout(std::string_view text) { WriteAll(1, text); }

}  // namespace logger
