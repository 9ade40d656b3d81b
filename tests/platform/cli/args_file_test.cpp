#include "platform/cli/args_file.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "parser_fixture.h"
#include "pkg/utils/format.h"

namespace cli {
namespace {

using Lines = std::vector<std::string>;

std::string At(const std::string& path) { return std::string("@").append(path); }

TEST(CliSplitArgumentLines, CommentsSkippedEmptyLinesKept) {
  EXPECT_EQ(SplitArgumentLines(""), Lines{});
  EXPECT_EQ(SplitArgumentLines("a\n"), Lines{"a"});
  EXPECT_EQ(SplitArgumentLines("a"), Lines{"a"});
  EXPECT_EQ(SplitArgumentLines("a\r\nb\r\n"), (Lines{"a", "b"}));
  EXPECT_EQ(SplitArgumentLines("# note\n--x\n\n #not a comment\n"),
            (Lines{"--x", "", " #not a comment"}));
  EXPECT_EQ(SplitArgumentLines("\n\n"), (Lines{"", ""}));
}

class CliArgumentsFile : public CliParserFixture {
 protected:
  void SetUp() override {
    CliParserFixture::SetUp();
    dir_ = std::filesystem::temp_directory_path() /
           utils::Sprintf("cli_args_%d_%s", ::getpid(),
                          testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string Write(const std::string& name, const std::string& contents) {
    std::string path = (dir_ / name).string();
    std::ofstream(path) << contents;
    return path;
  }

  std::filesystem::path dir_;
};

TEST_F(CliArgumentsFile, LinesAreArguments) {
  std::string path = Write("args", "# switches\n--flag\n-c\n/from/file.yaml\n");
  Outcome outcome = Parse({At(path), "--size=3"});
  ASSERT_FALSE(outcome.exit) << outcome.err;
  EXPECT_TRUE(v_.flag);
  EXPECT_EQ(v_.path, "/from/file.yaml");
  EXPECT_EQ(v_.size, 3);
}

TEST_F(CliArgumentsFile, EmptyLineIsAnEmptyPositional) {
  std::string path = Write("args", "--flag\n\n");
  EXPECT_EQ(Parse({At(path)}).err, ErrorLine("unexpected "));
}

TEST_F(CliArgumentsFile, FileLinesNameNoFurtherFile) {
  std::string inner = Write("inner", "--flag\n");
  std::string outer = Write("outer", At(inner) + "\n");
  EXPECT_EQ(Parse({At(outer)}).err, ErrorLine("unexpected " + At(inner)));
}

TEST_F(CliArgumentsFile, OptionRepeatedAcrossFileAndCommandLine) {
  std::string path = Write("args", "--flag\n");
  EXPECT_EQ(Parse({"--flag", At(path)}).err, ErrorLine("flag 'flag' cannot be repeated"));
}

TEST_F(CliArgumentsFile, OpenAndReadFailures) {
  std::string missing = (dir_ / "missing").string();
  EXPECT_EQ(Parse({At(missing)}).err,
            ErrorLine(utils::Sprintf("failed to open arguments file %q: No such file or directory",
                                     missing)));
  EXPECT_EQ(
      Parse({At(dir_.string())}).err,
      ErrorLine(utils::Sprintf("failed to read arguments from %q: Is a directory", dir_.string())));
  // The file name is quoted with escapes.
  std::string odd = (dir_ / "tab\there").string();
  EXPECT_EQ(
      Parse({At(odd)}).err,
      ErrorLine(utils::Sprintf("failed to open arguments file \"%s\": No such file or directory",
                               (dir_ / "tab\\there").string())));
}

}  // namespace
}  // namespace cli
