#include "pkg/logger/console_format.h"

#include <termios.h>
#include <unistd.h>

#include "pkg/logger/levels.h"
#include "pkg/utils/ascii.h"
#include "pkg/utils/format.h"

namespace logger {
namespace {

constexpr size_t kColouredMessageWidth = 44;

bool IsBareChar(char c) {
  if (utils::IsAlnumAscii(c)) return true;
  switch (c) {
    case '-':
    case '.':
    case '_':
    case '/':
    case '@':
    case '^':
    case '+':
      return true;
    default:
      return false;
  }
}

bool IsBare(std::string_view value) {
  for (char c : value) {
    if (!IsBareChar(c)) return false;
  }
  return true;
}

// Characters as the padding counts them: UTF-8 sequences, not bytes.
size_t CharacterCount(std::string_view s) {
  size_t count = 0;
  for (char c : s) {
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++count;
  }
  return count;
}

std::string PlainLine(Level level, std::string_view message) {
  std::string line = "level=";
  line += PlainLevelName(level);
  if (!message.empty()) {
    line += " msg=";
    line += ConsoleValue(message);
  }
  line += '\n';
  return line;
}

std::string ColouredLine(Level level, std::string_view message) {
  if (!message.empty() && message.back() == '\n') message.remove_suffix(1);
  std::string line =
      utils::Sprintf("\x1b[%dm%s\x1b[0m ", LevelColour(level), ColouredLevelName(level));
  line += message;
  size_t width = CharacterCount(message);
  if (width < kColouredMessageWidth) line.append(kColouredMessageWidth - width, ' ');
  line += " \n";
  return line;
}

}  // namespace

ConsoleStyle StderrConsoleStyle() {
  struct termios attributes;
  return ::tcgetattr(STDERR_FILENO, &attributes) == 0 ? ConsoleStyle::kColoured
                                                      : ConsoleStyle::kPlain;
}

std::string ConsoleValue(std::string_view value) {
  if (IsBare(value)) return std::string(value);
  return utils::Quote(value);
}

std::string FormatConsoleLine(ConsoleStyle style, Level level, std::string_view message) {
  return style == ConsoleStyle::kColoured ? ColouredLine(level, message)
                                          : PlainLine(level, message);
}

}  // namespace logger
