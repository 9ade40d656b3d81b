/*
 * These tests drive the process-wide logger through its two phases: InitDefaultLog sends lines to
 * standard error, and Init with a rotator sends them to a file. Because that state is global, the
 * fixture resets it around every test. Console tests redirect the stream and compare exact text,
 * while file tests read the file back, parse each line and mask its time. Expected caller
 * locations are worked out from __LINE__, so the spacing of the logging calls in those tests
 * matters.
 */
#include "pkg/logger/logger.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "file_line_check.h"
#include "pkg/logger/file_rotator.h"
#include "test_files.h"

namespace logger {
namespace {

using logger_test::StreamCapture;
using logger_test::WriteFile;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing_support::ReadFile;
using testing_support::TempDir;

// Together with the largest size, this keeps the rotator from ever rotating, so each test finds
// all its lines in one file.
constexpr utils::Duration kForever{INT64_MAX};

// Newlines are removed and blank lines inside the text are kept, but a final newline adds no extra
// element: "a\n\nb\n" gives "a", "" and "b".
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// A file line with its time checked and replaced by "TIME", so the rest can be compared.
std::string WithoutTime(const std::string& line) {
  std::optional<logger_test::FileLine> parsed = logger_test::ParseFileLine(line);
  // A line that does not parse is returned with a mark, so the comparison fails and shows the
  // offending text.
  if (!parsed) return "malformed: " + line;
  // A line without a caller gets no empty brackets.
  std::string caller = parsed->caller.empty() ? "" : "[" + parsed->caller + "]";
  return "[" + parsed->level + "] TIME  " + caller + ": " + parsed->rest;
}

std::vector<std::string> FileLinesWithoutTime(const std::string& path) {
  std::vector<std::string> lines = Lines(ReadFile(path));
  for (std::string& line : lines) {
    // Blank lines pass through unparsed. They are expected after a message that itself ends in a
    // newline.
    if (!line.empty()) line = WithoutTime(line);
  }
  return lines;
}

// __FILE__ is right here because the callers are in the same file. The line has to be passed in,
// since __LINE__ would give the line of this helper.
std::string Caller(int line) {
  return std::string("[") + __FILE__ + ":" + std::to_string(line) + "]";
}

class LoggerProcess : public ::testing::Test {
 protected:
  void SetUp() override { InitDefaultLog(); }
  void TearDown() override { InitDefaultLog(); }  // detach from rotators the test owns

  std::unique_ptr<FileRotator> Rotator(const std::string& path) {
    return NewFileRotator(path, INT64_MAX, kForever);
  }

  TempDir dir_;
};

TEST_F(LoggerProcess, ConsolePhaseWritesPlainLinesAtInfo) {
  StreamCapture err(STDERR_FILENO);
  // The newline of the message is kept as an escaped \n inside quotes. The single word "careful"
  // below needs no quotes.
  Infof("%s version: %s\n", "brinewatch", "1.0.0");
  Debugf("not shown %d", 1);
  Warnf("careful");
  Errorf("SetUp error: %v", utils::Error("too large: 20EB"));
  EXPECT_EQ(err.Take(),
            "level=info msg=\"brinewatch version: 1.0.0\\n\"\n"
            "level=warning msg=careful\n"
            "level=error msg=\"SetUp error: too large: 20EB\"\n");
}

TEST_F(LoggerProcess, LevelTextsSetTheThreshold) {
  struct Case {
    std::string text;
    Level threshold;
    std::string warnings;
  };
  // The warning shows the text after lowering, so "TRACE" is reported as "trace".
  auto unknown = [](const std::string& lowered) {
    return "level=warning msg=\"unknown log level: " + lowered +
           ", use default level: warn\"\n"
           "level=warning msg=\"support level is [debug,info,warn]\"\n";
  };
  // Letter case is ignored but spaces are not trimmed, and "warning" and "error" are not accepted
  // names. Whatever is not recognised ends at the warn threshold.
  const Case cases[] = {
      {"info", Level::kInfo, ""},
      {"INFO", Level::kInfo, ""},
      {"Info", Level::kInfo, ""},
      {"DEBUG", Level::kDebug, ""},
      {"debug", Level::kDebug, ""},
      {"warn", Level::kWarn, ""},
      {"WaRn", Level::kWarn, ""},
      {"warning", Level::kWarn, unknown("warning")},
      {"error", Level::kWarn, unknown("error")},
      {"", Level::kWarn, unknown("")},
      {"TRACE", Level::kWarn, unknown("trace")},
      {" info", Level::kWarn, unknown(" info")},
  };
  for (const Case& c : cases) {
    // Puts the threshold back to info, so one case cannot pass thanks to the level set by the case
    // before.
    InitDefaultLog();
    StreamCapture err(STDERR_FILENO);
    // Without a rotator the output stays on standard error, where the capture can see the
    // warnings.
    Init(nullptr, c.text);
    EXPECT_EQ(err.Take(), c.warnings) << c.text;
    EXPECT_TRUE(Enabled(Level::kError)) << c.text;
    // Levels are ordered from severe to detailed, so a level is enabled when the threshold is at
    // or above it. With the threshold at kInfo, kWarn and kInfo are on and kDebug is off.
    EXPECT_EQ(Enabled(Level::kWarn), c.threshold >= Level::kWarn) << c.text;
    EXPECT_EQ(Enabled(Level::kInfo), c.threshold >= Level::kInfo) << c.text;
    EXPECT_EQ(Enabled(Level::kDebug), c.threshold >= Level::kDebug) << c.text;
  }
}

// Counts how often the logger turns it into text.
struct CountingArg {
  // A pointer, so copies made on the way to the formatter still count in the same place.
  int* conversions;
};
utils::FormatArg ToFormatArg(const CountingArg& arg) {
  ++*arg.conversions;
  return {"counted"};
}

TEST_F(LoggerProcess, LinesBelowTheThresholdAreNeverFormatted) {
  int conversions = 0;
  StreamCapture err(STDERR_FILENO);
  // Debug is below the default info threshold, so the argument must not be converted at all.
  // Callers can then leave costly arguments in debug lines.
  Debugf("%v", CountingArg{&conversions});
  EXPECT_EQ(conversions, 0);
  Infof("%v", CountingArg{&conversions});
  EXPECT_EQ(conversions, 1);
  EXPECT_EQ(err.Take(), "level=info msg=counted\n");
}

TEST_F(LoggerProcess, FilePhaseWritesOnlyToTheFileWithCallerLocations) {
  std::string path = dir_.File("logs/app.log");
  // Init receives a raw pointer, so the test keeps ownership and the rotator must live as long as
  // lines are logged.
  auto rotator = Rotator(path);
  StreamCapture err(STDERR_FILENO);
  Init(rotator.get(), "debug");
  // The three calls must stay directly below this line, without a gap. The expectations use first,
  // first + 1 and first + 2, the last being the line where the longer Errorw call begins.
  int first = __LINE__ + 1;
  Debugf("debug %d", 1);
  Infof("ends with a newline\n");
  Errorw({{"method", std::string("GET")},
          {"error", utils::Error("broken pipe")},
          {"path", std::string("/healthz")}},
         "Failed to write healthz response to client");
  EXPECT_EQ(err.Take(), "");
  // The message that ends in a newline gets a second one from the logger, hence the blank entry.
  // Errorw puts its fields before the message, and the "error" field is not among those printed.
  EXPECT_THAT(
      FileLinesWithoutTime(path),
      ElementsAre("[DEBUG] TIME  " + Caller(first) + ":  debug 1",
                  "[INFO] TIME  " + Caller(first + 1) + ":  ends with a newline", "",
                  "[ERROR] TIME  " + Caller(first + 2) +
                      ": method=GET path=/healthz  Failed to write healthz response to client"));
}

TEST_F(LoggerProcess, UnknownLevelWarningsAreTheFirstLinesOfTheFile) {
  std::string path = dir_.File("app.log");
  auto rotator = Rotator(path);
  // Init itself logs the two warnings, after the file is attached and before any line of the
  // caller. The fallback to warn then drops the Infof line.
  Init(rotator.get(), "Trace");
  Infof("dropped");
  Warnf("kept");
  std::vector<std::string> lines = Lines(ReadFile(path));
  // Stops the test here on a wrong count, because the checks below index the lines.
  ASSERT_EQ(lines.size(), 3u) << ReadFile(path);
  EXPECT_THAT(lines[0],
              ::testing::EndsWith("]:  unknown log level: trace, use default level: warn"));
  EXPECT_THAT(lines[1], ::testing::EndsWith("]:  support level is [debug,info,warn]"));
  EXPECT_THAT(lines[2], ::testing::EndsWith("]:  kept"));
  EXPECT_THAT(lines[0], ::testing::StartsWith("[WARNING] "));
}

TEST_F(LoggerProcess, FailedWritesAreReportedAndTheLineDropped) {
  std::string path = dir_.File("sub/app.log");
  auto rotator = Rotator(path);
  // The directory is still empty, since the rotator creates the file at the first line only.
  std::filesystem::remove(dir_.File("sub"));
  WriteFile(dir_.File("sub"), "a file where the directory should be");
  StreamCapture err(STDERR_FILENO);
  // "info" is a known level, so Init writes nothing and exactly two lines fail below.
  Init(rotator.get(), "info");
  Infof("lost one");
  Infof("lost two");
  std::filesystem::remove(dir_.File("sub"));
  std::filesystem::create_directory(dir_.File("sub"));
  // The path works again, so this line arrives. The two lost ones are not held back and written
  // later.
  Infof("kept");
  std::string report = "Failed to write to log, stat " + path + ": Not a directory\n";
  EXPECT_EQ(err.Take(), report + report);
  EXPECT_THAT(Lines(ReadFile(path)), ElementsAre(::testing::EndsWith("]:  kept")));
}

TEST_F(LoggerProcess, LogOutputWritesTheTextToStandardOutputAndLogsIt) {
  std::string path = dir_.File("app.log");
  auto rotator = Rotator(path);
  Init(rotator.get(), "info");
  StreamCapture out(STDOUT_FILENO);
  int line = __LINE__ + 1;
  // The text goes to standard output exactly as given, with no newline added, while the file gets
  // a full log line that carries the location of this call.
  LogOutput("Shutting down server...");
  EXPECT_EQ(out.Take(), "Shutting down server...");
  EXPECT_THAT(FileLinesWithoutTime(path),
              ElementsAre("[INFO] TIME  " + Caller(line) + ":  Shutting down server..."));
}

TEST_F(LoggerProcess, ConcurrentLinesStayWhole) {
  std::string path = dir_.File("app.log");
  auto rotator = Rotator(path);
  Init(rotator.get(), "info");
  constexpr int kThreads = 4;
  constexpr int kLines = 500;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      // The long tail makes it more likely that two unsynchronised writes would mix visibly.
      for (int i = 0; i < kLines; ++i) Infof("thread %d line %d %s", t, i, std::string(100, 'x'));
    });
  }
  for (std::thread& thread : threads) thread.join();
  std::vector<std::string> lines = Lines(ReadFile(path));
  // 4 threads with 500 lines each must give 2000 lines; a different number means lines were lost,
  // joined or split.
  ASSERT_EQ(lines.size(), size_t{kThreads * kLines});
  for (const std::string& line : lines) {
    std::optional<logger_test::FileLine> parsed = logger_test::ParseFileLine(line);
    ASSERT_TRUE(parsed.has_value()) << line;
    // A head and a full tail on the same parsed line show that it was not cut by another thread.
    EXPECT_TRUE(parsed->rest.starts_with(" thread ")) << line;
    EXPECT_TRUE(parsed->rest.ends_with(" " + std::string(100, 'x'))) << line;
  }
}

// A pseudo-terminal in raw mode as standard error.
class TerminalStderr {
 public:
  TerminalStderr() {
    // O_NOCTTY keeps the pseudo-terminal from becoming the controlling terminal of the test
    // process.
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
    ::grantpt(master_);
    ::unlockpt(master_);
    int slave = ::open(::ptsname(master_), O_RDWR | O_NOCTTY);
    // Raw mode switches off output processing. Otherwise the terminal would turn "\n" into "\r\n"
    // and the byte comparison would fail.
    struct termios raw;
    ::tcgetattr(slave, &raw);
    ::cfmakeraw(&raw);
    ::tcsetattr(slave, TCSANOW, &raw);
    // The copy is the only way back to the real standard error once the descriptor is replaced.
    saved_ = ::dup(STDERR_FILENO);
    ::dup2(slave, STDERR_FILENO);
    ::close(slave);
  }
  ~TerminalStderr() {
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
    ::close(master_);
  }

  // Blocks until n bytes have come, since a terminal may deliver the text in pieces. It asks for
  // no more than is still missing, so it does not wait for output beyond n. A shorter result means
  // end of file or an error.
  std::string Read(size_t n) {
    std::string text;
    char buf[256];
    while (text.size() < n) {
      ssize_t got = ::read(master_, buf, std::min(sizeof buf, n - text.size()));
      if (got <= 0) break;
      text.append(buf, got);
    }
    return text;
  }

 private:
  int master_ = -1;
  int saved_ = -1;
};

TEST_F(LoggerProcess, TerminalGetsColouredLinesDecidedAtTheFirstLine) {
  // The 13 characters of the message plus 31 spaces fill a column of 44, followed by one more
  // space. The newline given in the message does not appear in the padded text.
  const std::string coloured = "\x1b[36mINFO\x1b[0m on a terminal" + std::string(31, ' ') + " \n";
  {
    // The inner block ends the terminal's life and restores standard error before the capture
    // below replaces it.
    TerminalStderr terminal;
    Infof("on a terminal\n");
    EXPECT_EQ(terminal.Read(coloured.size()), coloured);
  }
  StreamCapture err(STDERR_FILENO);
  Infof("on a terminal");  // standard error is a file now, but the choice is made
  EXPECT_EQ(err.Take(), coloured);
}

}  // namespace
}  // namespace logger
