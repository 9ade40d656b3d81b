// Console lines, without time or caller location:
//   plain     level=info msg="brinewatch version: 1.0.0\n"
//   coloured  ESC[36mINFO ESC[0m message padded to 44 characters, a blank, a newline
#pragma once

#include <string>
#include <string_view>

#include "pkg/logger/logger.h"

namespace logger {

enum class ConsoleStyle { kPlain, kColoured };

// Coloured when standard error is a terminal, else plain.
ConsoleStyle StderrConsoleStyle();

std::string FormatConsoleLine(ConsoleStyle style, Level level, std::string_view message);

// A value as the plain form writes it: bare when it holds only ASCII letters, digits and
// "-._/@^+", else double-quoted with escapes.
std::string ConsoleValue(std::string_view value);

}  // namespace logger
