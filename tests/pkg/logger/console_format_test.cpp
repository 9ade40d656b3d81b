#include "pkg/logger/console_format.h"

#include <gtest/gtest.h>

#include <string>

#include "pkg/logger/levels.h"

namespace logger {
namespace {

TEST(LoggerLevels, NamesInEveryForm) {
  struct Case {
    Level level;
    std::string file, plain, coloured;
    int colour;
  };
  const Case cases[] = {
      {Level::kError, "ERROR", "error", "ERRO", 31},
      {Level::kWarn, "WARNING", "warning", "WARN", 33},
      {Level::kInfo, "INFO", "info", "INFO", 36},
      {Level::kDebug, "DEBUG", "debug", "DEBU", 37},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FileLevelName(c.level), c.file);
    EXPECT_EQ(PlainLevelName(c.level), c.plain);
    EXPECT_EQ(ColouredLevelName(c.level), c.coloured);
    EXPECT_EQ(LevelColour(c.level), c.colour);
  }
}

TEST(LoggerConsoleFormat, PlainQuotesOnlyWhatNeedsIt) {
  struct Case {
    std::string message;
    std::string line;
  };
  const Case cases[] = {
      {"hello", "level=info msg=hello\n"},
      {"", "level=info\n"},
      {"a-b.c_d/e@f^g+h0123456789XYZ", "level=info msg=a-b.c_d/e@f^g+h0123456789XYZ\n"},
      {"Stopping Server", "level=info msg=\"Stopping Server\"\n"},
      {"brinewatch version: 1.0.0\n", "level=info msg=\"brinewatch version: 1.0.0\\n\"\n"},
      {"key=value", "level=info msg=\"key=value\"\n"},
      {"say \"hi\" \\ bye", "level=info msg=\"say \\\"hi\\\" \\\\ bye\"\n"},
      {"\a\b\f\n\r\t\v", "level=info msg=\"\\a\\b\\f\\n\\r\\t\\v\"\n"},
      {std::string("\x01\x1f\x7f", 3), "level=info msg=\"\\x01\\x1f\\x7f\"\n"},
      {std::string("bad\xff\xc3", 5), "level=info msg=\"bad\\xff\\xc3\"\n"},
      {"caf\xc3\xa9 \xe6\x97\xa5", "level=info msg=\"caf\xc3\xa9 \xe6\x97\xa5\"\n"},
      {"\xc2\x85|\xe2\x80\xa8", "level=info msg=\"\\u0085|\\u2028\"\n"},
      {"%s %v", "level=info msg=\"%s %v\"\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FormatConsoleLine(ConsoleStyle::kPlain, Level::kInfo, c.message), c.line)
        << c.message;
  }
}

TEST(LoggerConsoleFormat, PlainLevelNames) {
  EXPECT_EQ(FormatConsoleLine(ConsoleStyle::kPlain, Level::kError, "x"), "level=error msg=x\n");
  EXPECT_EQ(FormatConsoleLine(ConsoleStyle::kPlain, Level::kWarn, "x"), "level=warning msg=x\n");
  EXPECT_EQ(FormatConsoleLine(ConsoleStyle::kPlain, Level::kDebug, "x"), "level=debug msg=x\n");
}

TEST(LoggerConsoleFormat, ColouredPadsTheMessageTo44Characters) {
  struct Case {
    Level level;
    std::string message;
    std::string line;
  };
  const std::string pad40(40, ' ');
  const Case cases[] = {
      {Level::kInfo, "abcd", "\x1b[36mINFO\x1b[0m abcd" + pad40 + " \n"},
      {Level::kError, "abcd\n", "\x1b[31mERRO\x1b[0m abcd" + pad40 + " \n"},
      {Level::kWarn, "abc\n\n", "\x1b[33mWARN\x1b[0m abc\n" + pad40 + " \n"},
      {Level::kDebug, "", "\x1b[37mDEBU\x1b[0m " + std::string(44, ' ') + " \n"},
      // Characters, not bytes: "é" is two bytes and one character.
      {Level::kInfo, "caf\xc3\xa9", "\x1b[36mINFO\x1b[0m caf\xc3\xa9" + pad40 + " \n"},
      {Level::kInfo, std::string(50, 'm'), "\x1b[36mINFO\x1b[0m " + std::string(50, 'm') + " \n"},
      {Level::kInfo, "a \"b\"", "\x1b[36mINFO\x1b[0m a \"b\"" + std::string(39, ' ') + " \n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FormatConsoleLine(ConsoleStyle::kColoured, c.level, c.message), c.line) << c.message;
  }
}

}  // namespace
}  // namespace logger
