#include "metrics/plain_log.h"

#include <unistd.h>

#include <cstdlib>
#include <ctime>

#include "pkg/utils/until_exit.h"
#include "pkg/utils/write_all.h"

namespace metrics {

std::string FormatPlainLogLine(std::chrono::system_clock::time_point when,
                               std::string_view message) {
  std::time_t seconds = std::chrono::system_clock::to_time_t(when);
  std::tm local{};
  localtime_r(&seconds, &local);
  char stamp[64];
  size_t length = std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S ", &local);
  std::string line(stamp, length);
  line.append(message);
  if (line.back() != '\n') line += '\n';
  return line;
}

void PlainLog::Print(std::string_view message) {
  std::string line = FormatPlainLogLine(std::chrono::system_clock::now(), message);
  std::lock_guard lock(mu_);
  // A line that cannot be written is lost: there is nowhere left to report it.
  utils::WriteAll(fd_, line, "error log");
}

void PlainLog::Fatal(std::string_view message) {
  Print(message);
  std::exit(1);
}

PlainLog& ErrorLog() {
  static PlainLog* const log = utils::NewUntilExit<PlainLog>(STDERR_FILENO);
  return *log;
}

}  // namespace metrics
