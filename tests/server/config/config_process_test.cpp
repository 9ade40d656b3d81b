// The real binary reading its configuration file: the lines of both readings, on standard
// error (first reading) and in the log file (second reading), for each kind of problem.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <sys/stat.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "pkg/utils/format.h"
#include "support/process.h"
#include "support/text_count.h"

namespace {

using namespace std::chrono_literals;
using testing_support::ChildProcess;
using testing_support::ProcessSpec;
using testing_support::ReadFile;
using testing_support::TempDir;

constexpr char kDefaultLog[] = "tarn-exporter/brinewatch-exporter.log";  // under /var/log
constexpr char kUseDefault[] = "Use default config";

struct Line {
  std::string level;  // "error", "info", "debug"
  std::string message;
};

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(c - ('a' <= c && c <= 'z' ? 'a' - 'A' : 0));
  return s;
}

// Where `line` stands in the console output, or npos.
size_t FindConsole(const std::string& out, const Line& line, size_t from) {
  return out.find("level=" + line.level + " msg=" + utils::Quote(line.message) + "\n", from);
}

// Where `line` stands in the log file ("[LEVEL] time  [caller]:  message"), or npos.
size_t FindFile(const std::string& log, const Line& line, size_t from) {
  for (size_t at = log.find(":  " + line.message + "\n", from); at != std::string::npos;
       at = log.find(":  " + line.message + "\n", at + 1)) {
    size_t start = log.rfind('\n', at);
    start = start == std::string::npos ? 0 : start + 1;
    if (log.compare(start, line.level.size() + 2, "[" + Upper(line.level) + "]") == 0) return at;
  }
  return std::string::npos;
}

// Each line appears, in the given order.
void ExpectInOrder(const std::string& text, const std::vector<Line>& lines,
                   size_t (*find)(const std::string&, const Line&, size_t)) {
  size_t from = 0;
  for (const Line& line : lines) {
    size_t at = find(text, line, from);
    EXPECT_NE(at, std::string::npos) << line.level << " " << line.message << "\nin:\n" << text;
    if (at != std::string::npos) from = at + 1;
  }
}

// A Unix socket file: its status can be read, but it cannot be opened.
void MakeSocketFile(const std::string& path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  path.copy(addr.sun_path, sizeof addr.sun_path - 1);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ::close(fd);
}

// Serves until set-up has finished, then stops the process with SIGTERM. The exit status is
// not looked at: a signal that arrives before the watcher is armed ends the process at once,
// and the lines under test are written by then.
void RunUntilServing(ChildProcess& process, const std::string& log_path) {
  for (int i = 0; i < 1000; ++i) {
    if (ReadFile(log_path).find("Runing  brinewatch") != std::string::npos) break;
    std::optional<int> status = process.Wait(10ms);
    ASSERT_FALSE(status) << "ended early with status " << *status << ":\n" << process.Stderr();
  }
  process.Signal(SIGTERM);
  ASSERT_TRUE(process.Wait(5s)) << process.Stderr();
}

ProcessSpec Spec(std::vector<std::string> argv, const TempDir& dir) {
  ProcessSpec spec;
  spec.argv = std::move(argv);
  spec.env = {{"DOCKER_HOST", "unix://" + dir.File("no-engine.sock")}};
  spec.unset_env = {"DOCKER_API_VERSION", "DOCKER_CERT_PATH", "COLUMNS"};
  return spec;
}

// Runs `argv` until it serves and stops it; it must first have announced `address`.
std::unique_ptr<ChildProcess> RunAnnouncing(std::vector<std::string> argv, const TempDir& dir,
                                            const std::string& log_path,
                                            const std::string& address) {
  auto process = std::make_unique<ChildProcess>(Spec(std::move(argv), dir));
  RunUntilServing(*process, log_path);
  EXPECT_EQ(
      process->Stdout().rfind("Listening and serving brinewatch on [http://" + address + "]\n", 0),
      0u)
      << process->Stdout();
  return process;
}

// Rows whose file leaves the built-in defaults in place: the exporter then listens on
// 0.0.0.0:9101 and logs under /var/log. It runs in mount and network namespaces of its own,
// with a temporary directory standing in for /var/log, so nothing outside the test is touched.
class ServerConfigDefaults : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(::mkdir(dir_.File("varlog").c_str(), 0755), 0);
    std::string probe = "/usr/bin/unshare --mount --net sh -c 'mount --bind \"$0\" /var/log' " +
                        dir_.File("varlog") + " >/dev/null 2>&1";
    if (std::system(probe.c_str()) != 0) {
      GTEST_SKIP() << "needs unshare with mount and network namespaces, and /var/log";
    }
  }

  std::string config() const { return dir_.File("brinewatch.yaml"); }
  std::string log() const { return dir_.File("varlog/") + kDefaultLog; }

  void Run() {
    process_ = RunAnnouncing({"/usr/bin/unshare", "--mount", "--net", "sh", "-c",
                              "mount --bind \"$0\" /var/log && exec \"$1\" --config \"$2\"",
                              dir_.File("varlog"), testing_support::ProgramPath(), config()},
                             dir_, log(), "0.0.0.0:9101");
  }

  TempDir dir_;
  std::unique_ptr<ChildProcess> process_;
};

TEST_F(ServerConfigDefaults, NoFile) {
  Run();
  ExpectInOrder(
      process_->Stderr(),
      {{"error", "Failed to read config file: open " + config() + ": No such file or directory"},
       {"info", kUseDefault}},
      FindConsole);
  ExpectInOrder(ReadFile(log()), {{"error", config() + " file not found"}, {"debug", kUseDefault}},
                FindFile);
}

// A file that cannot be opened, and a FIFO or a device in the file's place, which is refused at
// once before anything waits on it or reads it: the defaults stay, and both readings say why.
TEST_F(ServerConfigDefaults, FileThatCannotBeOpened) {
  struct Case {
    std::string cause;
    std::function<void()> make;
  };
  const std::vector<Case> cases = {
      {"No such device or address", [&] { MakeSocketFile(config()); }},
      {"not a regular file (a FIFO)", [&] { ASSERT_EQ(::mkfifo(config().c_str(), 0600), 0); }},
      {"not a regular file (a character device)",
       [&] { ASSERT_EQ(::symlink("/dev/zero", config().c_str()), 0); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cause);
    ::unlink(config().c_str());
    ::unlink(log().c_str());
    c.make();
    Run();
    std::string error = "open " + config() + ": " + c.cause;
    ExpectInOrder(process_->Stderr(),
                  {{"error", "Failed to read config file: " + error}, {"info", kUseDefault}},
                  FindConsole);
    ExpectInOrder(ReadFile(log()),
                  {{"error", "Failed to open config file: " + error},
                   {"error", "Failed to unpack config: " + error},
                   {"info", kUseDefault}},
                  FindFile);
  }
}

TEST_F(ServerConfigDefaults, EmptyAndCommentOnlyFiles) {
  for (const char* content : {"", "# nothing but a comment\n"}) {
    dir_.Write("brinewatch.yaml", content);
    Run();
    ExpectInOrder(
        process_->Stderr(),
        {{"info", "Loaded config file from: " + config()}, {"info", "CommonConfig file loaded"}},
        FindConsole);
    ExpectInOrder(ReadFile(log()),
                  {{"error", "Failed to unpack config: EOF"}, {"info", kUseDefault}}, FindFile);
    ::unlink(log().c_str());
  }
}

TEST_F(ServerConfigDefaults, SyntaxError) {
  dir_.Write("brinewatch.yaml", "port: 9200\naddress: [127.0.0.1\n");
  Run();
  std::string error = "yaml: line 3: did not find expected ',' or ']'";
  ExpectInOrder(process_->Stderr(),
                {{"error", "Failed to parse config file: " + error}, {"info", kUseDefault}},
                FindConsole);
  ExpectInOrder(ReadFile(log()),
                {{"error", "Failed to unpack config: " + error}, {"info", kUseDefault}}, FindFile);
}

// Rows where the file's listen address, port and log path apply: loopback, and port 0, so that
// the system chooses the port and the announcement shows the configured 0.
class ServerConfigFile : public testing::Test {
 protected:
  std::string log() const { return dir_.File("log/brinewatch.log"); }

  void Run(const std::string& extra, std::vector<std::string> args = {}) {
    ::unlink(log().c_str());
    dir_.Write("brinewatch.yaml",
               "address: 127.0.0.1\nport: 0\nlog:\n  log_path: " + log() + "\n" + extra);
    std::vector<std::string> argv = {testing_support::ProgramPath(), "--config",
                                     dir_.File("brinewatch.yaml")};
    argv.insert(argv.end(), args.begin(), args.end());
    process_ = RunAnnouncing(argv, dir_, log(), "127.0.0.1:0");
  }

  TempDir dir_;
  std::unique_ptr<ChildProcess> process_;
};

TEST_F(ServerConfigFile, TypeErrorInTheExporterConfig) {
  Run("metricsPath: [/m]\n");
  ExpectInOrder(process_->Stderr(),
                {{"error",
                  "Failed to parse config file: yaml: unmarshal errors:\n"
                  "  line 5: cannot unmarshal !!seq into string"},
                 {"info", kUseDefault}},
                FindConsole);
  std::string file = ReadFile(log());
  EXPECT_EQ(file.find("Failed to unpack config"), std::string::npos) << file;
  EXPECT_EQ(file.find(kUseDefault), std::string::npos) << file;
}

TEST_F(ServerConfigFile, TypeErrorInTheSettings) {
  Run("insecure: 2\nscrape_uri: unix:///run/engine.sock\n");
  ExpectInOrder(process_->Stderr(),
                {{"info", "Loaded config file from: " + dir_.File("brinewatch.yaml")},
                 {"info", "CommonConfig file loaded"}},
                FindConsole);
  ExpectInOrder(ReadFile(log()),
                {{"error",
                  "Failed to unpack config: yaml: unmarshal errors:\n"
                  "  line 5: cannot unmarshal !!int `2` into bool"},
                 {"info", kUseDefault}},
                FindFile);
}

// A refused engine key is named with its reason, after the first reading's own lines, and
// leaves everything else as it was.
TEST_F(ServerConfigFile, BadValueInTheEngineSection) {
  Run("engine:\n  stats_concurrency: 0\n  request_timeout: soon\n  self_metrics: true\n"
      "  one_shot: always\n");
  ExpectInOrder(
      process_->Stderr(),
      {{"info", "Loaded config file from: " + dir_.File("brinewatch.yaml")},
       {"info", "CommonConfig file loaded"},
       {"error",
        "Invalid value for engine key stats_concurrency: 0 is not an integer from 1 to 256; "
        "using 1"},
       {"error",
        "Invalid value for engine key request_timeout: line 7: cannot unmarshal !!str `soon` "
        "into duration; using 30s"},
       {"error",
        "Invalid value for engine key one_shot: \"always\" is not true, false or auto; "
        "using false"}},
      FindConsole);
  std::string file = ReadFile(log());
  EXPECT_EQ(file.find("Failed to unpack config"), std::string::npos) << file;
}

// A list of a million items, aliased into three keys, costs a few lines, not a line per item:
// each key keeps its first items up to the bound, and the other keys of the file apply.
TEST_F(ServerConfigFile, AHugeAliasedListCostsAFewLines) {
  std::string items;
  for (int i = 0; i < 1'000'000; ++i) items += "'', ";
  Run("containers:\n  labels: &many [" + items + "c]\n  include: *many\n  exclude: *many\n");
  const std::string out = process_->Stderr();
  EXPECT_EQ(testing_support::CountOf(out, "Invalid value for containers key "), 3u * 5) << out;
  ExpectInOrder(out,
                {{"error", "Invalid value for containers key labels: an empty label key; left out"},
                 {"error",
                  "Invalid value for containers key labels: 997 more refused items; "
                  "left out"},
                 {"error",
                  "Invalid value for containers key labels: 999001 items past the "
                  "first 1000; left out"}},
                FindConsole);
}

TEST_F(ServerConfigFile, ScrapeUriOptionOverridesTheFile) {
  const std::string kOverride =
      "Using command-line parameters to override configuration parameters";
  Run("scrape_uri: unix:///run/engine.sock\n");
  EXPECT_EQ(ReadFile(log()).find(kOverride), std::string::npos);

  Run("scrape_uri: unix:///run/engine.sock\n", {"--scrape_uri", "http://127.0.0.1:2375"});
  ExpectInOrder(ReadFile(log()), {{"info", kOverride}}, FindFile);
}

}  // namespace
