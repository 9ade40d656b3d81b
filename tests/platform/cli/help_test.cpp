#include "platform/cli/help.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include "parser_fixture.h"

namespace cli {
namespace {

using Lines = std::vector<std::string>;

TEST(CliWrapWords, GreedyAtWordBoundaries) {
  EXPECT_EQ(WrapWords("", 10), Lines{""});
  EXPECT_EQ(WrapWords("one two three", 13), Lines{"one two three"});
  EXPECT_EQ(WrapWords("one two three", 12), (Lines{"one two", "three"}));
  EXPECT_EQ(WrapWords("one  two\tthree ", 7), (Lines{"one two", "three"}));
  // A word longer than the width stands alone; a width of zero or less puts each word alone.
  EXPECT_EQ(WrapWords("a verylongword b", 4), (Lines{"a", "verylongword", "b"}));
  EXPECT_EQ(WrapWords("a b", -3), (Lines{"a", "b"}));
}

TEST_F(CliParserFixture, HelpLayout) {
  parser_.Add({.name = "a_rather_long_option_name",
               .help = "Wide rows put their help on the next line",
               .default_text = "x",
               .target = &v_.interval});
  parser_.Add({.name = "secret", .help = "Not listed", .hidden = true, .target = &v_.flag});
  // The widest left column under 30 characters sets the help column: 2 + 17 + 2.
  EXPECT_EQ(parser_.Help(60),
            "usage: app [<flags>]\n"
            "\n"
            "Flags:\n"
            "  -h, --help         Show context-sensitive help (also try\n"
            "                     --help-long and --help-man).\n"
            "  -s, --text=TEXT    Some text\n"
            "      --flag         A flag\n"
            "  -o, --other        Another flag\n"
            "  -c, --config=\"/etc/default.yaml\"  \n"
            "                     Configuration file\n"
            "      --interval=1s  An interval\n"
            "      --size=100     A size\n"
            "      --a_rather_long_option_name=x  \n"
            "                     Wide rows put their help on the next\n"
            "                     line\n"
            "\n");
}

TEST(CliHelp, NoShortLettersMeansNoIndent) {
  bool flag = false;
  Option option{.name = "only", .help = "The only option", .target = &flag};
  EXPECT_EQ(FormatHelp("x", {&option, 1}, 80),
            "usage: x [<flags>]\n\nFlags:\n  --only  The only option\n\n");
}

struct WidthCase {
  const char* columns;  // null: unset
  int want;
};

void PrintTo(const WidthCase& c, std::ostream* os) { *os << (c.columns ? c.columns : "unset"); }

class CliOutputWidth : public testing::TestWithParam<WidthCase> {};

// Standard error of a test run is not a terminal, so the fallback is 80.
TEST_P(CliOutputWidth, FromColumnsElse80) {
  if (GetParam().columns == nullptr) {
    unsetenv("COLUMNS");
  } else {
    setenv("COLUMNS", GetParam().columns, 1);
  }
  if (isatty(2)) GTEST_SKIP() << "standard error is a terminal";
  EXPECT_EQ(OutputWidth(), GetParam().want);
}

INSTANTIATE_TEST_SUITE_P(Table, CliOutputWidth,
                         testing::Values(WidthCase{nullptr, 80}, WidthCase{"", 80},
                                         WidthCase{"60", 60}, WidthCase{"200", 200},
                                         WidthCase{"0", 0}, WidthCase{"-5", 80},
                                         WidthCase{"+60", 80}, WidthCase{"60x", 80},
                                         WidthCase{"6.5", 80},
                                         WidthCase{"99999999999999999999", 80}));

}  // namespace
}  // namespace cli
