#include "metrics/plain_log.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <ctime>
#include <thread>
#include <vector>

namespace metrics {
namespace {

std::chrono::system_clock::time_point LocalTime(int year, int month, int day, int h, int m, int s) {
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = h;
  t.tm_min = m;
  t.tm_sec = s;
  t.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&t));
}

TEST(MetricsPlainLog, LineFormat) {
  auto when = LocalTime(2026, 3, 7, 9, 5, 2);
  EXPECT_EQ(FormatPlainLogLine(when, "Error listing containers: x"),
            "2026/03/07 09:05:02 Error listing containers: x\n");
  EXPECT_EQ(FormatPlainLogLine(when, "ends with a newline\n"),
            "2026/03/07 09:05:02 ends with a newline\n");
  EXPECT_EQ(FormatPlainLogLine(when, ""), "2026/03/07 09:05:02 \n");
}

TEST(MetricsPlainLog, ConcurrentLinesStayWhole) {
  char path[] = "/tmp/plain_log_XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  {
    PlainLog log(fd);
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t) {
      writers.emplace_back([&log, t] {
        for (int i = 0; i < 200; ++i)
          log.Printf("writer %d line %d %s", t, i, std::string(300, 'x'));
      });
    }
    for (auto& w : writers) w.join();
  }
  std::string content;
  lseek(fd, 0, SEEK_SET);
  char buf[65536];
  for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) content.append(buf, static_cast<size_t>(n));
  close(fd);
  unlink(path);
  size_t lines = 0;
  for (size_t start = 0; start < content.size();) {
    size_t end = content.find('\n', start);
    ASSERT_NE(end, std::string::npos);
    EXPECT_THAT(content.substr(start, end - start),
                ::testing::MatchesRegex("[0-9/]{10} [0-9:]{8} writer [0-3] line [0-9]+ x{300}"));
    start = end + 1;
    ++lines;
  }
  EXPECT_EQ(lines, 800u);
}

}  // namespace
}  // namespace metrics
