// File lines, built on the template
//   "[%levelname%] %time%  [%filename%:%lineno%]: %extends% %message%\n"
// for example
//   [ERROR] 2025-03-07T09:16:40.000123+08:00  [/src/server/healthz.cpp:95]: method=GET
//   path=/healthz  Failed to write
#pragma once

#include <chrono>
#include <source_location>
#include <span>
#include <string>
#include <string_view>

#include "pkg/logger/logger.h"

namespace logger {

// The input of a line format.
struct Record {
  Level level = Level::kInfo;
  std::string_view message;
  std::chrono::system_clock::time_point time;
  const std::source_location* caller = nullptr;  // null when caller reporting is off
  std::span<const Field> fields;
};

std::string FormatFileLine(const Record& record);

}  // namespace logger
