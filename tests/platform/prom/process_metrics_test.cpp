// The process families: the stat and limits parsers by tables, the figures of a fixture
// process directory, and those of this test process itself.
#include "platform/prom/process_metrics.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "support/process.h"

namespace prom {
namespace {

using testing_support::TempDir;

// A stat line whose fields are their own numbers (utime 14, stime 15, starttime 22, vsize 23,
// rss 24), after the command name `comm`.
std::string StatLine(const std::string& comm) {
  std::string line = "4242 (";
  line += comm;
  line += ") S";
  for (int field = 4; field <= 52; ++field) {
    line += ' ';
    line += std::to_string(field);
  }
  return line + "\n";
}

TEST(ProcStatParser, ReadsTheFieldsAfterTheCommandName) {
  struct Case {
    std::string name;
    std::string text;
    bool ok;
  };
  const std::vector<Case> cases = {
      {"plain", StatLine("brinewatch"), true},
      {"a name with spaces and parentheses", StatLine("a (b) c) d"), true},
      {"a name with a line feed", StatLine("x\ny"), true},
      {"no command name", "4242 S 3 4 5", false},
      {"cut short before rss", StatLine("brinewatch").substr(0, 60), false},
      {"a field that is no number", "1 (x) S 4 5 6 7 8 9 10 11 12 13 -14 15 16", false},
      {"empty", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    utils::Result<ProcStat> stat = ParseProcStat(c.text);
    ASSERT_EQ(static_cast<bool>(stat), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(stat->user_ticks, 14u);
    EXPECT_EQ(stat->system_ticks, 15u);
    EXPECT_EQ(stat->start_ticks, 22u);
    EXPECT_EQ(stat->virtual_bytes, 23u);
    EXPECT_EQ(stat->resident_pages, 24u);
  }
}

TEST(ProcLimitsParser, TakesTheSoftLimitOfOpenFiles) {
  const std::string header =
      "Limit                     Soft Limit           Hard Limit           Units     \n"
      "Max cpu time              unlimited            unlimited            seconds   \n";
  struct Case {
    std::string name;
    std::string text;
    std::optional<uint64_t> max;
  };
  const std::vector<Case> cases = {
      {"set",
       header + "Max open files            4096                 524288               files\n",
       4096},
      {"unlimited", header + "Max open files            unlimited            unlimited files\n",
       std::nullopt},
      {"last line without a line feed", header + "Max open files 1024 1024 files", 1024},
      {"missing", header, std::nullopt},
      {"empty", "", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ParseMaxOpenFiles(c.text), c.max);
  }
}

// The value of each family handed over, by name.
class ValueSink : public Sink {
 public:
  void Send(ConstMetric metric) override {
    values[metric.desc->name()] = metric.value;
    types[metric.desc->name()] = metric.type;
  }
  std::map<std::string, double> values;
  std::map<std::string, MetricType> types;
};

double Now() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

TEST(ProcessMetrics, FiguresOfAFixtureProcess) {
  TempDir dir;
  dir.Write("stat", StatLine("brinewatch"));
  dir.Write("limits", "Limit Soft Limit Hard Limit Units\nMax open files 2048 4096 files\n");
  ASSERT_EQ(::mkdir(dir.File("fd").c_str(), 0755), 0);
  for (const char* fd : {"0", "1", "2", "7"}) dir.Write(std::string("fd/") + fd, "");
  ValueSink sink;
  ProcessMetrics(dir.path()).Send(sink);

  const double ticks = static_cast<double>(::sysconf(_SC_CLK_TCK));
  EXPECT_DOUBLE_EQ(sink.values["process_cpu_seconds_total"], (14 + 15) / ticks);
  EXPECT_EQ(sink.types["process_cpu_seconds_total"], MetricType::kCounter);
  EXPECT_EQ(sink.values["process_virtual_memory_bytes"], 23);
  EXPECT_EQ(sink.values["process_resident_memory_bytes"], 24.0 * ::sysconf(_SC_PAGESIZE));
  EXPECT_EQ(sink.values["process_open_fds"], 4);
  EXPECT_EQ(sink.values["process_max_fds"], 2048);
  // 22 ticks after this machine booted.
  timespec since_boot{};
  ASSERT_EQ(::clock_gettime(CLOCK_BOOTTIME, &since_boot), 0);
  const double boot = Now() - (since_boot.tv_sec + since_boot.tv_nsec / 1e9);
  EXPECT_NEAR(sink.values["process_start_time_seconds"], boot + 22 / ticks, 1.0);
  for (const auto& [name, type] : sink.types) {
    if (name != "process_cpu_seconds_total") {
      EXPECT_EQ(type, MetricType::kGauge) << name;
    }
  }
}

TEST(ProcessMetrics, FilesThatCannotBeReadCostTheirOwnFamilies) {
  TempDir dir;
  dir.Write("stat", "not a stat line");
  ValueSink sink;
  ProcessMetrics(dir.path()).Send(sink);
  EXPECT_TRUE(sink.values.empty());

  ValueSink missing;
  ProcessMetrics(dir.File("gone")).Send(missing);
  EXPECT_TRUE(missing.values.empty());
}

TEST(ProcessMetrics, FiguresOfThisProcess) {
  ValueSink sink;
  ProcessMetrics().Send(sink);
  ASSERT_EQ(sink.values.size(), 6u);
  EXPECT_GT(sink.values["process_resident_memory_bytes"], 1 << 20);
  EXPECT_GE(sink.values["process_virtual_memory_bytes"],
            sink.values["process_resident_memory_bytes"]);
  EXPECT_GE(sink.values["process_open_fds"], 3);
  EXPECT_GE(sink.values["process_max_fds"], sink.values["process_open_fds"]);
  EXPECT_GE(sink.values["process_cpu_seconds_total"], 0);
  // This process started before the test, and today.
  EXPECT_LE(sink.values["process_start_time_seconds"], Now());
  EXPECT_GT(sink.values["process_start_time_seconds"], Now() - 86400);
}

// The count of this process's descriptors equals what a listing of /proc/self/fd finds, also
// with many more open.
TEST(ProcessMetrics, OpenDescriptorsOfThisProcessAsTheListingCountsThem) {
  auto listed = [] {
    DIR* listing = ::opendir("/proc/self/fd");
    double count = 0;
    while (const dirent* entry = ::readdir(listing)) count += entry->d_name[0] != '.';
    ::closedir(listing);
    return count;
  };
  std::vector<int> pipes(200);
  for (size_t extra : {size_t{0}, pipes.size()}) {
    for (size_t i = 0; i < extra; i += 2) ASSERT_EQ(::pipe(&pipes[i]), 0);
    ValueSink sink;
    ProcessMetrics().Send(sink);
    EXPECT_EQ(sink.values["process_open_fds"], listed()) << extra << " more open";
  }
  for (int fd : pipes) ::close(fd);
}

}  // namespace
}  // namespace prom
