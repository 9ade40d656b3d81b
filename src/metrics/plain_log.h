// The collector's own error log: plain lines "YYYY/MM/DD HH:MM:SS message" on standard error,
// independent of the structured logger's level, phase and file.
#pragma once

#include <chrono>
#include <mutex>
#include <string>
#include <string_view>

#include "pkg/utils/format.h"

namespace metrics {

class PlainLog {
 public:
  // Writes to the file descriptor `fd` (standard error for the process-wide log).
  explicit PlainLog(int fd) : fd_(fd) {}

  // Writes one line stamped with the current local time.
  void Print(std::string_view message);
  // Writes one line like Print, then ends the process with exit status 1.
  [[noreturn]] void Fatal(std::string_view message);

  template <class... Args>
  void Printf(std::string_view format, const Args&... args) {
    Print(utils::Sprintf(format, args...));
  }

 private:
  const int fd_;
  std::mutex mu_;  // held for the single write of each line; any thread that logs
};

// The line for `message` logged at `when` (local time): date, time, message, one newline.
std::string FormatPlainLogLine(std::chrono::system_clock::time_point when,
                               std::string_view message);

// The process-wide plain error log on standard error.
PlainLog& ErrorLog();

}  // namespace metrics
