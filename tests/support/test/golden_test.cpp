// What a golden comparison tells a reader when an output has changed.
#include "support/golden.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

namespace {

using testing_support::FirstDifference;

TEST(OutputDifference, NamesTheFirstDifferingLineOrByte) {
  struct Case {
    std::string name, golden, actual, told;
  };
  const Case cases[] = {
      {"equal", "a\nb\n", "a\nb\n", ""},
      {"changed line", "a\nb\nc\n", "a\nB\nc\n",
       "first difference on line 2\n  golden: \"b\"\n  actual: \"B\""},
      {"trailing blank", "a\nb\n", "a\nb \n",
       "first difference on line 2\n  golden: \"b\"\n  actual: \"b \""},
      {"output cut short", "a\nb\n", "a\n",
       "first difference on line 2\n  golden: \"b\"\n  actual: (end of output)"},
      {"line added", "a\n", "a\nb\n",
       "first difference on line 2\n  golden: (end of output)\n  actual: \"b\""},
      {"binary", std::string("\x0a\x03\x01\x02", 4), std::string("\x0a\x03\x01\x07\x09", 5),
       "first difference at byte 3 of 4 (golden) and 5 (actual)\n  golden: 02 \n  actual: 07 09 "},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FirstDifference(c.golden, c.actual), c.told) << c.name;
  }
}

TEST(OutputDifference, MissingFileSaysHowToMakeIt) {
  ::unsetenv(testing_support::kUpdateGoldenVariable);  // compare, whatever the caller asked
  testing::AssertionResult result = testing_support::MatchesGolden("support/none.txt", "x\n");
  EXPECT_FALSE(result);
  EXPECT_NE(std::string(result.message()).find("scripts/test --update-golden"), std::string::npos)
      << result.message();
}

}  // namespace
