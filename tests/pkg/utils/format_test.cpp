#include "pkg/utils/format.h"

#include <gtest/gtest.h>

namespace {

TEST(UtilsFormat, SprintfVerbs) {
  EXPECT_EQ(utils::Sprintf("%s:%d %v %q %c %%", "host", 9101, utils::Error("boom"), "x y", 'h'),
            "host:9101 boom \"x y\" h %");
  EXPECT_EQ(utils::Sprintf("%v", utils::Duration{90 * utils::Duration::kSecond}), "1m30s");
  EXPECT_EQ(utils::Sprintf("%s and %s", "one"), "one and %!s(MISSING)");
  EXPECT_EQ(utils::Sprintf("%v", true), "true");
  EXPECT_EQ(utils::Sprintf("%d", int64_t{-9223372036854775807 - 1}), "-9223372036854775808");
}

}  // namespace
