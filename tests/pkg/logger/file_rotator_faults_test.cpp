// Fault injection by count: the n-th file-system call of a scenario with rotations fails, for
// every n until the scenario runs clean. Each fault must end in a clean error for its line, the
// next line must be written again, and no descriptor may be left behind.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "pkg/logger/file_rotator.h"
#include "test_files.h"

namespace logger {
namespace {

using testing_support::ReadFile;
using testing_support::TempDir;

// Which call fails: calls are counted from 1 across all five kinds.
struct FaultPlan {
  int fail_at = 0;
  int calls = 0;
  std::string failed;  // the kind of call that failed, once it has
};
FaultPlan g_plan;

// True when this call is the one to fail; errno is then set as the system would.
bool Fails(const char* kind) {
  if (++g_plan.calls != g_plan.fail_at) return false;
  g_plan.failed = kind;
  errno = EIO;
  return true;
}

const FileSystem& System() { return SystemFileSystem(); }

constexpr FileSystem kFaulty{
    .open = [](const char* path, int flags,
               mode_t mode) { return Fails("open") ? -1 : System().open(path, flags, mode); },
    .write = [](int fd, const void* bytes, size_t count) -> ssize_t {
      return Fails("write") ? -1 : System().write(fd, bytes, count);
    },
    .rename = [](const char* from,
                 const char* to) { return Fails("rename") ? -1 : System().rename(from, to); },
    .remove = [](const char* path) { return Fails("remove") ? -1 : System().remove(path); },
    .mkdir = [](const char* path,
                mode_t mode) { return Fails("mkdir") ? -1 : System().mkdir(path, mode); },
};

size_t OpenDescriptors() {
  size_t n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    ++n;
  }
  return n;
}

// Names in `dir`: only the live file and its four siblings may be there.
void ExpectOnlyLogFiles(const std::string& dir) {
  const std::set<std::string> allowed = {"app.log", "app.log.1", "app.log.2", "app.log.3",
                                         "app.log.4"};
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    EXPECT_TRUE(allowed.count(entry.path().filename())) << entry.path();
  }
}

constexpr int kLines = 16;
constexpr int64_t kMaxSize = 40;  // two lines a file: seven rotations, the last three dropping .4

std::string Line(int i) { return "line " + std::to_string(100 + i) + " of the scenario\n"; }

// Writes the scenario's lines into a log under directories that do not exist yet, and checks
// every line's outcome against the fault injected, if any.
void RunScenario(int fail_at) {
  SCOPED_TRACE("call " + std::to_string(fail_at) + " fails");
  g_plan = FaultPlan{};
  g_plan.fail_at = fail_at;
  TempDir tmp;
  const std::string dir = tmp.File("logs/nested");
  size_t descriptors = OpenDescriptors();
  {
    FileRotator rotator(dir + "/app.log", kMaxSize, utils::Duration{INT64_MAX},
                        &FileRotator::Clock::now, kFaulty);
    bool lasting = g_plan.failed == "mkdir";  // without its directory no line can be written
    bool previous_failed = false;
    for (int i = 0; i < kLines; ++i) {
      utils::WriteResult result = rotator.Write(Line(i));
      EXPECT_LE(OpenDescriptors(), descriptors + 1);
      if (!result.error) {
        EXPECT_FALSE(lasting) << "line " << i;
        EXPECT_EQ(result.count, Line(i).size());
        previous_failed = false;
        continue;
      }
      const std::string& text = result.error.message();
      EXPECT_EQ(result.count, 0u) << text;
      if (lasting) {
        EXPECT_EQ(text.rfind("open " + dir + "/app.log: ", 0), 0u) << text;
        continue;
      }
      // One fault, one failed line; the next line heals.
      EXPECT_FALSE(previous_failed) << "line " << i << ": " << text;
      EXPECT_EQ(text.rfind(g_plan.failed + " ", 0), 0u) << text;
      EXPECT_NE(text.find("Input/output error"), std::string::npos) << text;
      previous_failed = true;
    }
    if (!lasting) {
      // A fault at the last line heals at one more.
      std::string last = Line(previous_failed ? kLines : kLines - 1);
      if (previous_failed) {
        EXPECT_FALSE(rotator.Write(last).error);
      }
      std::string live = ReadFile(dir + "/app.log");
      EXPECT_TRUE(live.ends_with(last)) << live;
      ExpectOnlyLogFiles(dir);
    }
  }
  EXPECT_EQ(OpenDescriptors(), descriptors);
}

TEST(LoggerFileRotatorFaults, EveryCallFailingInTurnEndsCleanAndHeals) {
  std::set<std::string> failed_kinds;
  int n = 1;
  for (;; ++n) {
    RunScenario(n);
    if (g_plan.failed.empty()) break;  // fewer calls than n: the scenario ran clean
    failed_kinds.insert(g_plan.failed);
    ASSERT_LT(n, 1000) << "the scenario never runs clean";
  }
  EXPECT_EQ(failed_kinds, (std::set<std::string>{"mkdir", "open", "write", "rename", "remove"}));
  EXPECT_GT(n, kLines);
  RecordProperty("scenarios", n);
}

}  // namespace
}  // namespace logger
