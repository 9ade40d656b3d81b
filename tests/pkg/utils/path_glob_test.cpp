// Path patterns expanded over a directory tree made for the test.
#include "pkg/utils/path_glob.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/process.h"

namespace utils {
void PrintTo(const PathMatch& match, std::ostream* out) {
  *out << match.path << " (" << match.wildcards << ")";
}
}  // namespace utils

namespace {

using utils::PathMatch;

// run/user/UID/podman/podman.sock for two users, one user without podman, one hidden entry, a
// directory of sockets and a symbolic link that points at itself.
class PathGlobTree : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* dir : {"/run", "/run/user", "/run/user/1000", "/run/user/1000/podman",
                            "/run/user/1001", "/run/user/1001/podman", "/run/user/1002",
                            "/run/user/.cache", "/run/user/.cache/podman", "/sockets", "/loop"}) {
      ASSERT_EQ(::mkdir((root() + dir).c_str(), 0755), 0) << dir;
    }
    for (const char* file : {"run/user/1000/podman/podman.sock", "run/user/1001/podman/podman.sock",
                             "run/user/.cache/podman/podman.sock", "sockets/podman-a.sock",
                             "sockets/podman-b.sock", "sockets/docker.sock"}) {
      dir_.Write(file, "");
    }
    ASSERT_EQ(::symlink("self", (root() + "/loop/self").c_str()), 0);
  }
  const std::string& root() const { return dir_.path(); }

  testing_support::TempDir dir_;
};

TEST_F(PathGlobTree, ExpandsEachWildcardComponent) {
  struct Case {
    std::string name;
    std::string pattern;                                    // under the tree's root
    std::vector<std::pair<std::string, std::string>> want;  // path under the root, wildcards
  };
  const std::vector<Case> cases = {
      {"one user directory each",
       "/run/user/*/podman/podman.sock",
       {{"/run/user/1000/podman/podman.sock", "1000"},
        {"/run/user/1001/podman/podman.sock", "1001"}}},
      {"literal text around the star is no part of the name",
       "/sockets/podman-*.sock",
       {{"/sockets/podman-a.sock", "a"}, {"/sockets/podman-b.sock", "b"}}},
      {"a set", "/sockets/podman-[b-z].sock", {{"/sockets/podman-b.sock", "b"}}},
      {"the whole name",
       "/sockets/*",
       {{"/sockets/docker.sock", "docker.sock"},
        {"/sockets/podman-a.sock", "podman-a.sock"},
        {"/sockets/podman-b.sock", "podman-b.sock"}}},
      {"a hidden entry only by a pattern that begins with a dot",
       "/run/user/.*/podman/podman.sock",
       {{"/run/user/.cache/podman/podman.sock", "cache"}}},
      {"two wildcard components",
       "/run/*/1*/podman/podman.sock",
       {{"/run/user/1000/podman/podman.sock", "user-000"},
        {"/run/user/1001/podman/podman.sock", "user-001"}}},
      {"an escaped star is a star", "/sockets/\\*", {}},
      {"no wildcard: the path when it exists",
       "/sockets/docker.sock",
       {{"/sockets/docker.sock", ""}}},
      {"a directory that does not exist", "/nowhere/*/podman.sock", {}},
      {"a file where a directory should be", "/sockets/docker.sock/*", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    utils::Result<utils::PathExpansion> got = utils::ExpandPathGlob(root() + c.pattern, 256);
    ASSERT_TRUE(got.ok()) << got.error().message();
    std::vector<PathMatch> want;
    for (const auto& [path, wildcards] : c.want) want.push_back({root() + path, wildcards});
    EXPECT_EQ(got->matches, want);
    EXPECT_FALSE(got->truncated);
    EXPECT_TRUE(got->unreadable.empty());
  }
}

TEST_F(PathGlobTree, BoundsProblemsAndRefusedPatterns) {
  utils::Result<utils::PathExpansion> one = utils::ExpandPathGlob(root() + "/sockets/*", 1);
  ASSERT_TRUE(one.ok());
  EXPECT_EQ(one->matches,
            (std::vector<PathMatch>{{root() + "/sockets/docker.sock", "docker.sock"}}));
  EXPECT_TRUE(one->truncated);

  utils::Result<utils::PathExpansion> loop = utils::ExpandPathGlob(root() + "/loop/*", 256);
  ASSERT_TRUE(loop.ok());
  EXPECT_TRUE(loop->matches.empty());
  EXPECT_EQ(loop->unreadable,
            std::vector<std::string>{root() + "/loop/self: too many levels of symbolic links"});

  EXPECT_EQ(utils::ExpandPathGlob("run/user/*", 256).error().message(),
            "\"run/user/*\" is not an absolute path");
  EXPECT_EQ(utils::ExpandPathGlob("/run/[a/x", 256).error().message(),
            "\"/run/[a/x\": the set at byte 1 has no closing \"]\"");
}

// A directory of more names than are read from one directory: the walk stops there.
TEST(PathGlob, ReadsABoundedNumberOfNamesFromADirectory) {
  testing_support::TempDir dir;
  for (size_t i = 0; i <= utils::kMaxNamesPerDirectory; ++i) {
    dir.Write(std::to_string(i) + ".sock", "");
  }
  utils::Result<utils::PathExpansion> got = utils::ExpandPathGlob(dir.path() + "/*", 10000);
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(got->matches.size(), utils::kMaxNamesPerDirectory);
  EXPECT_TRUE(got->truncated);
}

}  // namespace
