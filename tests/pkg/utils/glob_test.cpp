#include "pkg/utils/glob.h"

#include <gtest/gtest.h>

namespace {

TEST(UtilsGlob, MatchesAsTheShellDoes) {
  struct Case {
    std::string_view pattern, text;
    bool want;
  } cases[] = {
      {"", "", true},
      {"", "a", false},
      {"web", "web", true},
      {"web", "web-1", false},
      {"*", "", true},
      {"web-*", "web-1", true},
      {"web-*", "web-", true},
      {"web-*", "db-1", false},
      {"*-1", "web-1", true},
      {"*a*b*c*", "xxaxxbxxc", true},
      {"*a*b*c*", "xxaxxcxxb", false},
      {"a*a*a*a*b", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", false},  // no blow-up
      {"?", "", false},
      {"web-?", "web-1", true},
      {"web-?", "web-12", false},
      {"?", "\xc3\xa9", true},  // one character, two bytes
      {"??", "\xc3\xa9", false},
      {"?", "\xff", true},                                    // a stray byte is one character
      {"docker.io/*", "docker.io/library/nginx:1.25", true},  // "*" crosses "/"
      {"*/nginx:*", "docker.io/library/nginx:1.25", true},
      {"web-[0-9]", "web-7", true},
      {"web-[0-9]", "web-x", false},
      {"web-[!0-9]", "web-x", true},
      {"web-[^0-9]", "web-7", false},
      {"[abc]", "b", true},
      {"[]]", "]", true},  // "]" first is a member
      {"[!]]", "a", true},
      {"[a-]", "-", true},  // "-" last is a member
      {"[\\]]", "]", true},
      {"[\xc3\xa0-\xc3\xbf]", "\xc3\xa9", true},  // ranges of code points
      {"\\*", "*", true},
      {"\\*", "a", false},
      {"a\\?b", "a?b", true},
      {"[*]", "*", true},
      {"[*]", "a", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(utils::GlobMatch(c.pattern, c.text), c.want) << c.pattern << " ~ " << c.text;
  }
}

TEST(UtilsGlob, PatternsThatCannotBeRead) {
  struct Case {
    std::string_view pattern, want;
  } cases[] = {
      {"web-[0-9", "the set at byte 5 has no closing \"]\""},
      {"[]", "the set at byte 1 has no closing \"]\""},
      {"[z-a]", "the range at byte 2 runs backwards"},
      {"web\\", "the pattern ends in \"\\\""},
      {"[a\\", "the set at byte 1 has no closing \"]\""},
      {"ok-[a-z]*?\\*", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(utils::CheckGlob(c.pattern).message(), c.want) << c.pattern;
    // A refused pattern matches nothing, not even its own text.
    if (!c.want.empty()) {
      EXPECT_FALSE(utils::GlobMatch(c.pattern, c.pattern)) << c.pattern;
    }
  }
}

}  // namespace
