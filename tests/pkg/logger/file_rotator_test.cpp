/*
 * Each test drives a FileRotator against a temporary directory and then compares the text left in
 * the live file and its numbered siblings. The size and age limits are tested before a line is
 * appended, so a line that finds the file over a limit lands in a fresh file, and the file it
 * displaced becomes sibling 1. Age tests pass in FakeNow, whose two globals are shared by the
 * whole program, so a test that changes the tick has to set it back. Failure tests break the path,
 * check the exact error text and, where the path can be repaired, show that the same rotator
 * object recovers.
 */
#include "pkg/logger/file_rotator.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <map>
#include <string>

#include "support/child_text.h"
#include "test_files.h"

namespace logger {
namespace {

using logger_test::Exists;
using logger_test::WriteFile;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using testing_support::ReadFile;
using testing_support::TempDir;

// Limits that no test file reaches. Passing one of them switches off that kind of rotation, so a
// test sees the other limit alone.
constexpr utils::Duration kForever{INT64_MAX};
constexpr int64_t kHuge = INT64_MAX;

// A clock under the test's control; it moves on by g_fake_tick at every reading.
FileRotator::Clock::time_point g_fake_now{std::chrono::hours(24 * 365 * 50)};
// At zero, readings stand still between explicit changes to g_fake_now.
std::chrono::nanoseconds g_fake_tick{0};
// The tick is added before the value is returned, so two readings in a row differ by one tick.
FileRotator::Clock::time_point FakeNow() {
  g_fake_now += g_fake_tick;
  return g_fake_now;
}

class LoggerFileRotator : public ::testing::Test {
 protected:
  std::string Live() const { return dir_.File("app.log"); }
  std::string Sibling(int i) const { return Live() + "." + std::to_string(i); }

  // live, .1 ... .4 → content; absent files are left out.
  std::map<std::string, std::string> Files() const {
    // Tests compare the whole map, so a sibling that should not exist fails them just as a missing
    // one does. A sibling numbered 5 or above would not show up here.
    std::map<std::string, std::string> files;
    if (Exists(Live())) files["live"] = ReadFile(Live());
    for (int i = 1; i <= 4; ++i) {
      if (Exists(Sibling(i))) files[std::to_string(i)] = ReadFile(Sibling(i));
    }
    return files;
  }

  // The count covers the line alone, even when the write caused a rotation first.
  void ExpectWritten(FileRotator& rotator, const std::string& line) {
    utils::WriteResult result = rotator.Write(line);
    EXPECT_FALSE(result.error) << result.error.message();
    EXPECT_EQ(result.count, line.size());
  }

  // Sets the last modification of `path` to `age` ago.
  static void Age(const std::string& path, std::chrono::seconds age) {
    // Access and modification time both get the shifted value. Call this after writing the file,
    // since a later write would set the modification time back to now.
    struct timespec times[2];
    ::clock_gettime(CLOCK_REALTIME, &times[0]);
    times[0].tv_sec -= age.count();
    times[1] = times[0];
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  }

  TempDir dir_;
};

TEST_F(LoggerFileRotator, CreatesDirectoryAtOnceAndFileAtFirstLine) {
  std::string path = dir_.File("a/b/c/app.log");
  FileRotator rotator(path, kHuge, kForever);
  EXPECT_TRUE(std::filesystem::is_directory(dir_.File("a/b/c")));
  // The wanted bits are 0755 less whatever the umask of the test run removes: 0755 under a umask
  // of 022, 0700 under 077.
  EXPECT_EQ(std::filesystem::status(dir_.File("a")).permissions(),
            std::filesystem::perms(0755 & ~[] {
              // umask() can only be read by setting it, so it is set to 0 and put back at once.
              mode_t mask = ::umask(0);
              ::umask(mask);
              return mask;
            }()));
  // Construction makes the directories only. The file has to wait for the first line.
  EXPECT_FALSE(Exists(path));

  ExpectWritten(rotator, "first\n");
  ExpectWritten(rotator, "second\n");
  EXPECT_EQ(ReadFile(path), "first\nsecond\n");
}

TEST_F(LoggerFileRotator, AppendsToAnExistingSmallRecentFile) {
  // 4 bytes against a limit of 100, just written against a limit of one hour: neither limit is
  // passed.
  WriteFile(Live(), "old\n");
  FileRotator rotator(Live(), 100, utils::Duration{utils::Duration::kHour});
  ExpectWritten(rotator, "new\n");
  EXPECT_EQ(Files(), (std::map<std::string, std::string>{{"live", "old\nnew\n"}}));
}

TEST_F(LoggerFileRotator, RotatesAnExistingFileThatIsTooBigOrTooOld) {
  struct Case {
    const char* name;
    std::string content;
    std::chrono::seconds age;
  };
  // Each case passes exactly one limit: 11 bytes against 10 with no age, then 4 bytes that are two
  // hours old against one hour.
  const Case cases[] = {
      {"bigger than max", std::string(11, 'x'), std::chrono::seconds(0)},
      {"older than max", "old\n", std::chrono::seconds(7200)},
  };
  for (const Case& c : cases) {
    // A directory for each case keeps the sibling made by the first case out of the second.
    TempDir dir;
    std::string live = dir.File("app.log");
    WriteFile(live, c.content);
    Age(live, c.age);
    FileRotator rotator(live, 10, utils::Duration{utils::Duration::kHour});
    ExpectWritten(rotator, "new\n");
    EXPECT_EQ(ReadFile(live), "new\n") << c.name;
    EXPECT_EQ(ReadFile(live + ".1"), c.content) << c.name;
  }
}

TEST_F(LoggerFileRotator, FullSetShiftsAndDropsTheOldest) {
  // 22 bytes against a limit of 5, so the first line must rotate.
  WriteFile(Live(), "live-content-over-max\n");
  for (int i = 1; i <= 4; ++i) WriteFile(Sibling(i), "sibling" + std::to_string(i));
  FileRotator rotator(Live(), 5, kForever);
  ExpectWritten(rotator, "x\n");
  // Each file moves up by one number and the text of the old sibling 4 is gone.
  EXPECT_EQ(Files(), (std::map<std::string, std::string>{{"live", "x\n"},
                                                         {"1", "live-content-over-max\n"},
                                                         {"2", "sibling1"},
                                                         {"3", "sibling2"},
                                                         {"4", "sibling3"}}));
  // Counts every directory entry, which also catches a sibling 5 or a leftover temporary file that
  // Files() would miss.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_.path()), {}), 5);
}

// With sibling 2 absent, 1 moves to 2 and 3 moves to 4, which leaves 3 absent. The shift goes by
// number and does not close the hole.
TEST_F(LoggerFileRotator, GapsStayGaps) {
  WriteFile(Live(), "live-content-over-max\n");
  WriteFile(Sibling(1), "sibling1");
  WriteFile(Sibling(3), "sibling3");
  FileRotator rotator(Live(), 5, kForever);
  ExpectWritten(rotator, "x\n");
  EXPECT_EQ(Files(), (std::map<std::string, std::string>{{"live", "x\n"},
                                                         {"1", "live-content-over-max\n"},
                                                         {"2", "sibling1"},
                                                         {"4", "sibling3"}}));
}

TEST_F(LoggerFileRotator, ExactlyMaxSizeIsKeptOneMoreByteRotates) {
  FileRotator rotator(Live(), 10, kForever);
  ExpectWritten(rotator, "1234\n");
  ExpectWritten(rotator, "5678\n");  // now exactly 10 bytes
  ExpectWritten(rotator, "abcd\n");  // 10 is not above 10: appended, 15 bytes
  EXPECT_EQ(Files(), (std::map<std::string, std::string>{{"live", "1234\n5678\nabcd\n"}}));
  // The file now holds 15 bytes, above 10, so this line starts a new one.
  ExpectWritten(rotator, "efgh\n");
  EXPECT_EQ(Files(),
            (std::map<std::string, std::string>{{"live", "efgh\n"}, {"1", "1234\n5678\nabcd\n"}}));
}

TEST_F(LoggerFileRotator, MaxSizeZeroPutsOneLineInEachFile) {
  // An empty file is not above 0, so the first line goes in without rotation. Every later line
  // finds 2 bytes and rotates. Six lines need six files, but only the live one and four siblings
  // are kept, so "a" is dropped.
  FileRotator rotator(Live(), 0, kForever);
  for (std::string line : {"a\n", "b\n", "c\n", "d\n", "e\n", "f\n"}) ExpectWritten(rotator, line);
  EXPECT_EQ(Files(), (std::map<std::string, std::string>{
                         {"live", "f\n"}, {"1", "e\n"}, {"2", "d\n"}, {"3", "c\n"}, {"4", "b\n"}}));
}

TEST_F(LoggerFileRotator, LineLongerThanMaxIsWrittenWholeThenRotated) {
  FileRotator rotator(Live(), 4, kForever);
  // The empty file passes the size test, and the 30 bytes then go in unsplit. The limit can
  // therefore be exceeded by up to one line.
  ExpectWritten(rotator, "a line longer than four bytes\n");
  EXPECT_EQ(Files(),
            (std::map<std::string, std::string>{{"live", "a line longer than four bytes\n"}}));
  ExpectWritten(rotator, "b\n");
  EXPECT_EQ(Files(), (std::map<std::string, std::string>{
                         {"live", "b\n"}, {"1", "a line longer than four bytes\n"}}));
}

TEST_F(LoggerFileRotator, AgeIsStrictAndCountsFromCreation) {
  FileRotator rotator(Live(), kHuge, utils::Duration{utils::Duration::kHour}, &FakeNow);
  ExpectWritten(rotator, "a\n");
  // Exactly one hour is not above the limit of one hour, so "b" is still appended.
  g_fake_now += std::chrono::hours(1);
  ExpectWritten(rotator, "b\n");
  EXPECT_EQ(Files(), (std::map<std::string, std::string>{{"live", "a\nb\n"}}));
  // One nanosecond more is enough. Had the age been counted from the last write, it would be 1 ns
  // here and nothing would rotate.
  g_fake_now += std::chrono::nanoseconds(1);
  ExpectWritten(rotator, "c\n");
  EXPECT_EQ(Files(), (std::map<std::string, std::string>{{"live", "c\n"}, {"1", "a\nb\n"}}));
}

TEST_F(LoggerFileRotator, AgeZeroOrLessRotatesBeforeEveryLine) {
  g_fake_tick = std::chrono::nanoseconds(1);  // time passes between creation and the test
  // The tick matters for the limit 0, because an age of 0 is not above it. INT64_MIN is the value
  // most likely to overflow in arithmetic on the limit.
  for (int64_t age : {int64_t{0}, int64_t{-1}, INT64_MIN}) {
    TempDir dir;
    std::string live = dir.File("app.log");
    FileRotator rotator(live, kHuge, utils::Duration{age}, &FakeNow);
    // Even the first line rotates: the live file just created is empty but already older than the
    // limit, so it becomes sibling 1, and the second line pushes it on to 2.
    ExpectWritten(rotator, "a\n");
    ExpectWritten(rotator, "b\n");
    EXPECT_EQ(ReadFile(live), "b\n") << age;
    EXPECT_EQ(ReadFile(live + ".1"), "a\n") << age;
    EXPECT_EQ(ReadFile(live + ".2"), "") << age;  // the live file created for the first line
  }
  g_fake_tick = std::chrono::nanoseconds(0);
}

TEST_F(LoggerFileRotator, NewFilesAreReadableByAllRenamedOnesKeepTheirBits) {
  // The umask is fixed so that the expected 0644 does not depend on the environment of the test
  // run.
  mode_t mask = ::umask(022);
  FileRotator rotator(Live(), 0, kForever);
  ExpectWritten(rotator, "a\n");
  ::chmod(Live().c_str(), 0600);
  // Rotates, since the limit is 0. A rename leaves the mode alone, so 0600 travels to sibling 1
  // while the new live file gets its own bits.
  ExpectWritten(rotator, "b\n");
  ::umask(mask);
  EXPECT_EQ(std::filesystem::status(Live()).permissions(), std::filesystem::perms(0644));
  EXPECT_EQ(std::filesystem::status(Sibling(1)).permissions(), std::filesystem::perms(0600));
}

TEST_F(LoggerFileRotator, PathThatCannotBeAFileFailsEveryLine) {
  struct Case {
    std::string path;
    std::string error;
  };
  // The constructor reports nothing for either path; the error comes out at Write.
  const Case cases[] = {
      {dir_.path(), "open " + dir_.path() + ": Is a directory"},
      {"", "open : No such file or directory"},
  };
  for (const Case& c : cases) {
    FileRotator rotator(c.path, kHuge, kForever);
    // The second attempt must give the same error as the first, so a failed open leaves no
    // half-open state behind.
    for (int line = 0; line < 2; ++line) {
      utils::WriteResult result = rotator.Write("x\n");
      EXPECT_EQ(result.count, 0u);
      EXPECT_EQ(result.error.message(), c.error);
    }
  }
}

TEST_F(LoggerFileRotator, FailedWriteReportsTheSystemError) {
  // This Linux device opens normally but refuses every write for lack of space, so the error comes
  // from the write step and not from opening.
  FileRotator rotator("/dev/full", kHuge, kForever);
  utils::WriteResult result = rotator.Write("x\n");
  EXPECT_EQ(result.count, 0u);
  EXPECT_EQ(result.error.message(), "write /dev/full: No space left on device");
}

TEST_F(LoggerFileRotator, UnreadableStatusFailsUntilThePathIsRepaired) {
  std::string live = dir_.File("sub/app.log");
  FileRotator rotator(live, kHuge, kForever);
  // Plain remove() works because the directory is still empty: no line has been written, so there
  // is no live file yet.
  std::filesystem::remove(dir_.File("sub"));
  WriteFile(dir_.File("sub"), "a file where the directory should be");

  // A regular file in the middle of the path makes stat fail with "Not a directory". That is not
  // the same as a missing file, which would simply be created.
  utils::WriteResult result = rotator.Write("lost\n");
  EXPECT_EQ(result.error.message(), "stat " + live + ": Not a directory");

  std::filesystem::remove(dir_.File("sub"));
  std::filesystem::create_directory(dir_.File("sub"));
  // The same rotator succeeds without being rebuilt, as it looks at the path again for each line
  // after a failure.
  ExpectWritten(rotator, "kept\n");
  EXPECT_EQ(ReadFile(live), "kept\n");
}

TEST_F(LoggerFileRotator, FailedSiblingRemovalIsRetriedAtTheNextLine) {
  FileRotator rotator(Live(), 0, kForever);
  ExpectWritten(rotator, "a\n");
  std::filesystem::create_directories(Sibling(4) + "/blocker");  // a directory remove() refuses

  // Both lines need a rotation, which must first clear sibling 4. The failure repeats because the
  // rotation is still due.
  for (int line = 0; line < 2; ++line) {
    utils::WriteResult result = rotator.Write("lost\n");
    EXPECT_EQ(result.count, 0u);
    EXPECT_THAT(result.error.message(), StartsWith("remove " + Sibling(4) + ": "));
  }
  // The failed rotation left the live file in its place with its text intact, and neither lost
  // line was added to it.
  EXPECT_EQ(ReadFile(Live()), "a\n");

  std::filesystem::remove_all(Sibling(4));
  ExpectWritten(rotator, "b\n");
  EXPECT_EQ(Files(), (std::map<std::string, std::string>{{"live", "b\n"}, {"1", "a\n"}}));
}

TEST_F(LoggerFileRotator, LiveFileDeletedMeanwhileIsCreatedAgain) {
  FileRotator rotator(Live(), 0, kForever);
  ExpectWritten(rotator, "a\n");
  std::filesystem::remove(Live());

  // The limit of 0 makes a rotation due, but the file to rename has gone. This line is lost, and
  // the failure makes the next one start over.
  utils::WriteResult result = rotator.Write("lost\n");
  EXPECT_EQ(result.error.message(),
            "rename " + Live() + " " + Sibling(1) + ": No such file or directory");

  ExpectWritten(rotator, "b\n");  // a new live file, size zero: no rotation
  EXPECT_EQ(Files(), (std::map<std::string, std::string>{{"live", "b\n"}}));
  ExpectWritten(rotator, "c\n");
  EXPECT_EQ(Files(), (std::map<std::string, std::string>{{"live", "c\n"}, {"1", "b\n"}}));
}

TEST_F(LoggerFileRotator, CloseReleasesTheFileAndTheNextLineReopensIt) {
  FileRotator rotator(Live(), kHuge, kForever);
  // Closing before any line has opened the file is not an error.
  EXPECT_FALSE(rotator.Close());
  ExpectWritten(rotator, "a\n");
  EXPECT_FALSE(rotator.Close());
  // Reopening appends, so the text from before Close() survives.
  ExpectWritten(rotator, "b\n");
  EXPECT_EQ(ReadFile(Live()), "a\nb\n");
}

TEST_F(LoggerFileRotator, ReadOnlyDirectoryFailsUntilItBecomesWritable) {
  std::string logs = dir_.File("logs");
  // Root ignores permission bits, so the checks have to run as another user, who must own the
  // directory to create and chmod things in it.
  if (::getuid() == 0) dir_.GiveTo(testing_support::kNobody);
  // Empty when every check held.
  std::string report = testing_support::TextAsNobody([&]() -> std::string {
    // The constructor creates the logs directory while its parent is writable. Taking write
    // permission away only afterwards makes the creation of the file fail, not that of the
    // directory.
    FileRotator rotator(logs + "/app.log", kHuge, kForever);
    ::chmod(logs.c_str(), 0555);
    utils::WriteResult lost = rotator.Write("lost\n");
    std::string expected = "open " + logs + "/app.log: Permission denied";
    // Problems travel back as text, and the single expectation after the callback turns them into
    // a test failure.
    if (lost.error.message() != expected) return "got \"" + lost.error.message() + "\"";
    ::chmod(logs.c_str(), 0755);
    utils::WriteResult kept = rotator.Write("kept\n");
    if (kept.error) return "after repair: " + kept.error.message();
    return ReadFile(logs + "/app.log") == "kept\n" ? "" : "wrong content";
  });
  EXPECT_EQ(report, "");
}

}  // namespace
}  // namespace logger
