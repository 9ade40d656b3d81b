#include "metrics/cgroup/kept_files.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>

namespace metrics::cgroup {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

class Dir {
 public:
  Dir() {
    std::string pattern = (fs::temp_directory_path() / "bw-kept-XXXXXX").string();
    root_ = mkdtemp(pattern.data()) ? pattern : std::string();
  }
  ~Dir() { fs::remove_all(root_); }
  // Rewrites `name` in place, as the kernel's files change under a kept descriptor.
  std::string Write(const std::string& name, const std::string& text) const {
    std::ofstream(root_ + "/" + name, std::ios::binary | std::ios::trunc) << text;
    return root_ + "/" + name;
  }

 private:
  std::string root_;
};

TEST(KeptFiles, RereadsKeptDescriptorsWithinBothBounds) {
  const struct {
    size_t budget, files, kept;
  } cases[] = {
      {0, 3, 0},  // the process's budget spent: every file opened per read
      {2, 3, 2},
      {1000, kMostKeptPerContainer + 2, kMostKeptPerContainer},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.budget);
    Dir dir;
    DescriptorBudget budget(c.budget);
    auto kept = std::make_unique<KeptFiles>(budget);
    std::string text;
    for (int pass = 0; pass < 2; ++pass) {
      for (size_t i = 0; i < c.files; ++i) {
        const std::string value = std::to_string(i * 10 + static_cast<size_t>(pass));
        const std::string path = dir.Write("f" + std::to_string(i), value + "\n");
        ASSERT_FALSE(kept->Read(path, text, i == 0));
        EXPECT_EQ(text, value + "\n");
      }
      EXPECT_EQ(kept->size(), c.kept);
      EXPECT_EQ(budget.held(), c.kept);
    }
    kept.reset();
    EXPECT_EQ(budget.held(), 0u);
  }
}

TEST(KeptFiles, ARemovedFileIsOpenedAgainWhenChecked) {
  Dir dir;
  DescriptorBudget budget(10);
  KeptFiles kept(budget);
  std::string text;
  const std::string path = dir.Write("memory.current", "1\n");
  ASSERT_FALSE(kept.Read(path, text, true));
  // Replaced by another file: the new one is read and kept.
  const std::string other = dir.Write("new", "2\n");
  fs::rename(other, path);
  ASSERT_FALSE(kept.Read(path, text, true));
  EXPECT_EQ(text, "2\n");
  EXPECT_EQ(budget.held(), 1u);
  // Gone: the error of the open, and nothing held.
  fs::remove(path);
  utils::Error err = kept.Read(path, text, true);
  ASSERT_TRUE(err);
  EXPECT_THAT(err.message(), HasSubstr("open " + path + ": no such file"));
  EXPECT_EQ(kept.size(), 0u);
  EXPECT_EQ(budget.held(), 0u);
}

TEST(KeptFiles, TheProcessKeepsAtMostHalfItsOpenFileLimit) {
  EXPECT_GT(KeptDescriptorsMost(), 0u);
  EXPECT_LE(KeptDescriptorsMost(), kMostKeptDescriptors);
}

}  // namespace
}  // namespace metrics::cgroup
