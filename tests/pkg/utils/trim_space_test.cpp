#include "pkg/utils/trim_space.h"

#include <gtest/gtest.h>

namespace {

TEST(UtilsTrimSpace, AsciiWhiteSpaceAround) {
  struct Case {
    std::string_view in, want;
  } cases[] = {
      {"", ""},
      {" \t\n\v\f\r", ""},
      {"\n  No such container: x \r\n", "No such container: x"},
      {"a  b", "a  b"},
      {"\xc2\xa0x\xc2\xa0", "\xc2\xa0x\xc2\xa0"},  // no-break space is not ASCII space
  };
  for (const Case& c : cases) EXPECT_EQ(utils::TrimSpace(c.in), c.want) << c.in;
}

}  // namespace
