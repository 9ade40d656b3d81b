// The real binary: console lines on standard error until the log set-up step, then file lines
// only; a log size that does not parse; a log path that cannot be written.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "pkg/logger/file_line_check.h"
#include "support/http_client.h"
#include "support/listening_ports.h"
#include "support/process.h"

namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using testing_support::ChildProcess;
using testing_support::ProcessSpec;
using testing_support::ReadFile;
using testing_support::TempDir;

const std::string kVersionLine = "level=info msg=\"brinewatch version: 1.0.0\\n\"\n";

// A configuration in a temporary directory: loopback, a port the system chooses, a log section
// whose log_path defaults to logs/brinewatch.log in the same directory.
struct Instance {
  TempDir dir;

  std::string config() const { return dir.File("brinewatch.yaml"); }
  std::string log() const { return dir.File("logs/brinewatch.log"); }

  explicit Instance(const std::string& log_keys, const std::string& top_level = "") {
    std::string log_section = log_keys;
    if (log_keys.find("log_path:") == std::string::npos) {
      log_section += "  log_path: " + log() + "\n";
    }
    dir.Write("brinewatch.yaml", "address: 127.0.0.1\nport: 0\nlog:\n" + log_section + top_level);
  }
  std::unique_ptr<ChildProcess> Start(const std::vector<std::string>& args = {}) const {
    ProcessSpec spec;
    spec.argv = {testing_support::ProgramPath(), "--config", config()};
    spec.argv.insert(spec.argv.end(), args.begin(), args.end());
    spec.env = {{"DOCKER_HOST", "unix://" + dir.File("no-engine.sock")}};
    spec.unset_env = {"DOCKER_API_VERSION", "DOCKER_CERT_PATH", "COLUMNS"};
    return std::make_unique<ChildProcess>(spec);
  }
  // Starts, waits until it serves, stops it with SIGTERM and expects status 0.
  std::unique_ptr<ChildProcess> RunUntilServing(const std::vector<std::string>& args = {}) const {
    auto process = Start(args);
    const auto port = testing_support::WaitForListeningPort(process->pid(), 10s);
    EXPECT_TRUE(port && testing_support::WaitForHealthz(*port)) << process->Stderr();
    process->Signal(SIGTERM);
    EXPECT_EQ(process->Wait(5s), 0) << process->Stderr();
    return process;
  }
  // The two console lines of a configuration file read without problems.
  std::string loaded() const {
    return "level=info msg=\"Loaded config file from: " + config() +
           "\"\nlevel=info msg=\"CommonConfig file loaded\"\n";
  }
};

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// A file line without fields: "[LEVEL] time  [/full/path.cpp:line]:  message".
struct FileLine {
  std::string level;
  std::string source;
  std::string message;
};

// Lines that do not have the file form come back with the level "MALFORMED".
std::vector<FileLine> ParseFileLines(const std::string& text) {
  std::vector<FileLine> lines;
  for (const std::string& line : Lines(text)) {
    std::optional<logger_test::FileLine> parsed = logger_test::ParseFileLine(line);
    if (!parsed || !parsed->rest.starts_with(" ")) {
      lines.push_back({"MALFORMED", "", line});
      continue;
    }
    std::string source = parsed->caller.substr(0, parsed->caller.rfind(':'));
    lines.push_back({parsed->level, source, parsed->rest.substr(1)});
  }
  return lines;
}

// The text inside a quoted console value, with its backslash escapes undone.
std::string Unescaped(const std::string& quoted) {
  std::string text;
  for (size_t i = 0; i < quoted.size(); ++i) {
    if (quoted[i] == '\\' && i + 1 < quoted.size()) ++i;
    text += quoted[i];
  }
  return text;
}

bool HasLine(const std::vector<FileLine>& lines, const std::string& level,
             const std::string& message) {
  for (const FileLine& line : lines) {
    if (line.level == level && line.message == message) return true;
  }
  return false;
}

TEST(LoggingProcess, ConsoleUntilLogSetUpThenOnlyTheFile) {
  Instance instance("  level: debug\n");
  auto process = instance.RunUntilServing();
  EXPECT_EQ(process->Stderr(), kVersionLine + instance.loaded());
  EXPECT_EQ(process->Stdout(),
            "Listening and serving brinewatch on [http://127.0.0.1:0]\nShutting down server...");

  std::vector<FileLine> lines = ParseFileLines(ReadFile(instance.log()));
  ASSERT_FALSE(lines.empty());
  for (const FileLine& line : lines) {
    EXPECT_NE(line.level, "MALFORMED") << line.message;
    EXPECT_EQ(line.source.rfind(std::string(BW_SOURCE_DIR) + "/src/", 0), 0u) << line.source;
  }
  EXPECT_TRUE(HasLine(lines, "INFO", "Shutting down server..."));
  EXPECT_TRUE(HasLine(lines, "INFO", "Exit exporter server completed"));
}

TEST(LoggingProcess, DefaultLevelDebugLetsDebugLinesIntoTheFile) {
  Instance instance("  max_size: 10MB\n");
  auto process = instance.RunUntilServing({"--use_ratelimit"});
  std::string log = ReadFile(instance.log());
  EXPECT_THAT(log, HasSubstr("]:  ratelimit middleware init rateLimitInterval: "));
  EXPECT_THAT(log, HasSubstr("[DEBUG] "));
}

TEST(LoggingProcess, UnknownLevelWarnsFirstInTheFileAndKeepsWarn) {
  Instance instance("  level: Trace\n");
  auto process = instance.RunUntilServing();
  EXPECT_EQ(process->Stderr(), kVersionLine + instance.loaded());
  std::vector<FileLine> lines = ParseFileLines(ReadFile(instance.log()));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].level, "WARNING");
  EXPECT_EQ(lines[0].message, "unknown log level: trace, use default level: warn");
  EXPECT_EQ(lines[1].level, "WARNING");
  EXPECT_EQ(lines[1].message, "support level is [debug,info,warn]");
}

TEST(LoggingProcess, LogSizeThatDoesNotParseStopsBeforeListening) {
  struct Case {
    std::string max_size;
    std::string error;  // as the plain console form quotes it
  };
  const Case cases[] = {
      {"20EB", "too large: 20EB"},
      {"10XB", "unhandled size name: xb"},
      {"\"\"", "parsing number \\\"\\\": invalid syntax"},
      {"8EiB", "too large for a log size limit (at most 9223372036854775807 bytes): 8EiB"},
  };
  for (const Case& c : cases) {
    Instance instance("  max_size: " + c.max_size + "\n");
    auto process = instance.Start();
    ASSERT_EQ(process->Wait(5s), 1) << process->Stderr();
    std::string raw_error = Unescaped(c.error);
    EXPECT_EQ(process->Stderr(),
              kVersionLine + instance.loaded() + "level=error msg=\"Parsing log size failed: " +
                  c.error + "\"\nlevel=error msg=\"SetUp error: " + c.error +
                  "\"\nlevel=error msg=\"SetUp error: " + c.error + "\"\n" + raw_error + "\n");
    EXPECT_EQ(process->Stdout(), "");  // never announced, so never listened
  }
}

TEST(LoggingProcess, UnwritableLogPathIsReportedLineByLineAndTheServiceRuns) {
  TempDir directory;  // where the log file should be
  Instance instance("  level: info\n  log_path: " + directory.path() + "\n");
  auto process = instance.RunUntilServing();
  std::string err = process->Stderr();
  ASSERT_EQ(err.rfind(kVersionLine + instance.loaded(), 0), 0u) << err;
  std::vector<std::string> reports =
      Lines(err.substr(kVersionLine.size() + instance.loaded().size()));
  ASSERT_FALSE(reports.empty());
  for (const std::string& report : reports) {
    EXPECT_EQ(report, "Failed to write to log, open " + directory.path() + ": Is a directory");
  }
}

TEST(LoggingProcess, ConfigurationProblemsReachConsoleBeforeAndFileAfterLogSetUp) {
  // A type error in a settings key: the first reading is clean, the second one goes to the file.
  Instance settings("  level: debug\n", "insecure: maybe\n");
  auto process = settings.RunUntilServing();
  EXPECT_EQ(process->Stderr(), kVersionLine + settings.loaded());
  std::string log = ReadFile(settings.log());
  EXPECT_THAT(log, HasSubstr("]:  Failed to unpack config: yaml: unmarshal errors:\n  line "));
  EXPECT_TRUE(HasLine(ParseFileLines(log), "INFO", "Use default config"));

  // A type error in a key of the exporter configuration: reported on the console; the other
  // keys, the log path among them, still apply.
  Instance common("  level: debug\n", "metricsPath: [x]\n");
  process = common.RunUntilServing();
  std::string err = process->Stderr();
  EXPECT_EQ(
      err.rfind(kVersionLine + "level=error msg=\"Failed to parse config file: yaml: unmarshal "
                               "errors:\\n  line ",
                0),
      0u)
      << err;
  EXPECT_THAT(err, ::testing::EndsWith("\nlevel=info msg=\"Use default config\"\n"));
  EXPECT_TRUE(
      HasLine(ParseFileLines(ReadFile(common.log())), "INFO", "Exit exporter server completed"));
}

// Runs the binary with standard error on a raw pseudo-terminal (standard output discarded) and
// returns what reached the terminal.
std::string TerminalOutput(const std::vector<std::string>& args) {
  int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  ::grantpt(master);
  ::unlockpt(master);
  // Opened before the fork so the terminal never looks hung up before the child holds it.
  int slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
  pid_t pid = ::fork();
  if (pid == 0) {
    struct termios raw;
    ::tcgetattr(slave, &raw);
    ::cfmakeraw(&raw);
    ::tcsetattr(slave, TCSANOW, &raw);
    int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, STDOUT_FILENO);
    ::dup2(slave, STDERR_FILENO);
    std::vector<char*> argv;
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(slave);
  std::string output;
  char buf[4096];
  // Once the child has ended and the last slave descriptor is closed, read fails with EIO.
  for (ssize_t n; (n = ::read(master, buf, sizeof buf)) > 0;) output.append(buf, n);
  ::waitpid(pid, nullptr, 0);
  ::close(master);
  return output;
}

TEST(LoggingProcess, TerminalGetsColouredConsoleLines) {
  Instance instance("  level: debug\n");
  std::string output =
      TerminalOutput({testing_support::ProgramPath(), "--config", instance.config(), "--help"});
  const std::string version = "brinewatch version: 1.0.0";
  EXPECT_EQ(
      output.rfind("\x1b[36mINFO\x1b[0m " + version + std::string(44 - version.size(), ' ') + " \n",
                   0),
      0u)
      << output;
}

}  // namespace
