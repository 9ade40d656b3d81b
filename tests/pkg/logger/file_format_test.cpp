#include "pkg/logger/file_format.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <chrono>
#include <string>
#include <vector>

#include "pkg/logger/local_time.h"

namespace logger {
namespace {

using std::chrono::nanoseconds;
using std::chrono::seconds;
using std::chrono::system_clock;

// 2025-03-07T01:15:02Z
constexpr int64_t kMoment = 1741310102;

system_clock::time_point At(int64_t unix_seconds, int64_t nanos = 0) {
  return system_clock::time_point(std::chrono::duration_cast<system_clock::duration>(
      seconds(unix_seconds) + nanoseconds(nanos)));
}

// Runs a test body in the time zone `zone`, restoring the previous one afterwards.
class ZoneScope {
 public:
  explicit ZoneScope(const char* zone) {
    const char* old = ::getenv("TZ");
    had_old_ = old != nullptr;
    if (had_old_) old_ = old;
    ::setenv("TZ", zone, 1);
    ::tzset();
  }
  ~ZoneScope() {
    if (had_old_) {
      ::setenv("TZ", old_.c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }

 private:
  bool had_old_ = false;
  std::string old_;
};

std::string Rfc3339(system_clock::time_point t) {
  std::string out;
  AppendRfc3339(out, t);
  return out;
}

TEST(LoggerFileFormat, TimeInLocalZoneWithTrimmedFraction) {
  struct Case {
    const char* zone;
    system_clock::time_point time;
    std::string text;
  };
  const Case cases[] = {
      {"UTC", At(kMoment), "2025-03-07T01:15:02Z"},
      {"UTC", At(kMoment, 500000000), "2025-03-07T01:15:02.5Z"},
      {"UTC", At(kMoment, 123000), "2025-03-07T01:15:02.000123Z"},
      {"UTC", At(kMoment, 1), "2025-03-07T01:15:02.000000001Z"},
      {"UTC", At(kMoment, 999999999), "2025-03-07T01:15:02.999999999Z"},
      {"UTC", At(0), "1970-01-01T00:00:00Z"},
      {"UTC", At(-1, 500000000), "1969-12-31T23:59:59.5Z"},
      {"Asia/Shanghai", At(kMoment, 500000000), "2025-03-07T09:15:02.5+08:00"},
      {"Asia/Shanghai", At(kMoment + 16 * 3600), "2025-03-08T01:15:02+08:00"},
      // Summer time was kept in China from 1986 to 1991.
      {"Asia/Shanghai", At(583718400), "1988-07-01T09:00:00+09:00"},
      {"America/New_York", At(kMoment, 40), "2025-03-06T20:15:02.00000004-05:00"},
      {"America/New_York", At(kMoment + 120 * 86400), "2025-07-04T21:15:02-04:00"},
      {"Asia/Kolkata", At(kMoment), "2025-03-07T06:45:02+05:30"},
  };
  for (const Case& c : cases) {
    ZoneScope zone(c.zone);
    EXPECT_EQ(Rfc3339(c.time), c.text) << c.zone;
  }
}

TEST(LoggerFileFormat, LongTimeForFieldValues) {
  {
    ZoneScope zone("UTC");
    EXPECT_EQ(FormatLongTime(At(kMoment, 500000000)), "2025-03-07 01:15:02.5 +0000 UTC");
  }
  ZoneScope zone("Asia/Shanghai");
  EXPECT_EQ(FormatLongTime(At(kMoment)), "2025-03-07 09:15:02 +0800 CST");
}

class LoggerFileLine : public ::testing::Test {
 protected:
  LoggerFileLine() : where_(std::source_location::current()), line_(__LINE__) {}

  ZoneScope zone_{"Asia/Shanghai"};
  std::source_location where_;
  int line_;
  std::string caller_ = std::string("[") + __FILE__ + ":" + std::to_string(line_) + "]";
};

TEST_F(LoggerFileLine, LevelTimeCallerAndMessage) {
  const std::string time = "2025-03-07T09:15:02.5+08:00";
  struct Case {
    Level level;
    std::string message;
    std::string line;
  };
  const Case cases[] = {
      {Level::kInfo, "Server is running on 0.0.0.0:9101",
       "[INFO] " + time + "  " + caller_ + ":  Server is running on 0.0.0.0:9101\n"},
      {Level::kError, "x", "[ERROR] " + time + "  " + caller_ + ":  x\n"},
      {Level::kWarn, "x", "[WARNING] " + time + "  " + caller_ + ":  x\n"},
      {Level::kDebug, "x", "[DEBUG] " + time + "  " + caller_ + ":  x\n"},
      {Level::kInfo, "", "[INFO] " + time + "  " + caller_ + ":  \n"},
      {Level::kInfo, "ends with a newline\n",
       "[INFO] " + time + "  " + caller_ + ":  ends with a newline\n\n"},
      // Placeholder-like text in a message stays as it is.
      {Level::kInfo, "%time% %message% %levelname% [%filename%:%lineno%] %extends%",
       "[INFO] " + time + "  " + caller_ +
           ":  %time% %message% %levelname% [%filename%:%lineno%] %extends%\n"},
  };
  for (const Case& c : cases) {
    Record record{.level = c.level,
                  .message = c.message,
                  .time = At(kMoment, 500000000),
                  .caller = &where_,
                  .fields = {}};
    EXPECT_EQ(FormatFileLine(record), c.line);
  }
}

TEST_F(LoggerFileLine, WithoutCallerTheLocationIsLeftOut) {
  Record record{
      .level = Level::kInfo, .message = "m", .time = At(kMoment), .caller = nullptr, .fields = {}};
  EXPECT_EQ(FormatFileLine(record), "[INFO] 2025-03-07T09:15:02+08:00  :  m\n");
}

TEST_F(LoggerFileLine, FieldsOfWrittenKindsGoBeforeTheMessage) {
  const Field fields[] = {
      {"method", std::string("GET")},
      {"error", utils::Error("broken pipe")},
      {"path", std::string("/healthz")},
      {"ratio", 0.5},
      {"ok", true},
      {"count", int64_t{-42}},
      {"at", At(kMoment, 250000000)},
  };
  Record record{.level = Level::kError,
                .message = "Failed to write healthz response to client",
                .time = At(kMoment, 123000),
                .caller = &where_,
                .fields = fields};
  EXPECT_EQ(FormatFileLine(record),
            "[ERROR] 2025-03-07T09:15:02.000123+08:00  " + caller_ +
                ": method=GET path=/healthz ok=true count=-42 at=2025-03-07 09:15:02.25 +0800 CST"
                "  Failed to write healthz response to client\n");
}

TEST_F(LoggerFileLine, FieldValuesWithoutCaller) {
  struct Case {
    const char* name;
    std::vector<Field> fields;
    std::string line;
  };
  const std::string start = "[ERROR] 2025-03-07T09:15:02+08:00  : ";
  const Case cases[] = {
      {"only left-out kinds look like no fields",
       {{"error", utils::Error("e")}, {"ratio", 1.5}},
       start + " m\n"},
      {"text is written as it is",
       {{"path", std::string("/a b=\"c\"")}},
       start + "path=/a b=\"c\"  m\n"},
      // Each step replaces the first "%extends%" of the text built so far, so a value holding
      // the placeholder takes the removal and the template's own placeholder stays.
      {"placeholder in a value",
       {{"a", std::string("1")}, {"next", std::string("%extends%")}},
       start + "a=1 next= %extends% m\n"},
  };
  for (const Case& c : cases) {
    Record record{.level = Level::kError,
                  .message = "m",
                  .time = At(kMoment),
                  .caller = nullptr,
                  .fields = c.fields};
    EXPECT_EQ(FormatFileLine(record), c.line) << c.name;
  }
}

}  // namespace
}  // namespace logger
