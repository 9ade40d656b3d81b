#include "pkg/utils/write_all.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <cerrno>
#include <string>
#include <vector>

namespace {

// A write call that plays a script: each step either takes at most `take` bytes or fails with
// `error` (0 for a write that takes nothing).
struct Step {
  ssize_t take;
  int error = 0;
};
std::vector<Step> g_script;
size_t g_next = 0;
std::string g_written;

ssize_t ScriptedWrite(int, const void* bytes, size_t count) {
  if (g_next == g_script.size()) return -1;  // a step missing from the script: ends the loop
  Step step = g_script[g_next++];
  if (step.take <= 0) {
    errno = step.error;
    return step.take;
  }
  size_t n = std::min(count, static_cast<size_t>(step.take));
  g_written.append(static_cast<const char*>(bytes), n);
  return static_cast<ssize_t>(n);
}

TEST(UtilsWriteAll, ShortWritesInterruptionsAndFailures) {
  struct Case {
    std::string name;
    std::vector<Step> script;
    size_t count;
    std::string error;
  } cases[] = {
      {"one call", {{100}}, 10, ""},
      {"short writes", {{3}, {3}, {100}}, 10, ""},
      {"interrupted", {{-1, EINTR}, {4}, {-1, EINTR}, {100}}, 10, ""},
      {"fails after a part", {{4}, {-1, ENOSPC}}, 4, "write out: No space left on device"},
      {"takes nothing", {{0}}, 0, "write out: Input/output error"},
  };
  for (const Case& c : cases) {
    g_script = c.script;
    g_next = 0;
    g_written.clear();
    utils::WriteResult result = utils::WriteAll(7, "0123456789", "out", ScriptedWrite);
    EXPECT_EQ(result.count, c.count) << c.name;
    EXPECT_EQ(g_written, std::string("0123456789").substr(0, c.count)) << c.name;
    EXPECT_EQ(result.error.message(), c.error) << c.name;
    EXPECT_EQ(g_next, c.script.size()) << c.name;
  }
}

TEST(UtilsWriteAll, RealDescriptors) {
  int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(full, 0);
  utils::WriteResult failed = utils::WriteAll(full, "x", "/dev/full");
  ::close(full);
  EXPECT_EQ(failed.count, 0u);
  EXPECT_EQ(failed.error.message(), "write /dev/full: No space left on device");

  int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(null, 0);
  utils::WriteResult written = utils::WriteAll(null, std::string(1 << 20, 'x'), "/dev/null");
  ::close(null);
  EXPECT_EQ(written.count, 1u << 20);
  EXPECT_FALSE(written.error);
}

}  // namespace
