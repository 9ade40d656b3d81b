#include "pkg/utils/ascii.h"

#include <gtest/gtest.h>

namespace {

TEST(UtilsAscii, FoldingChangesAsciiLettersOnly) {
  struct Case {
    std::string in, lower, upper;
  } cases[] = {
      {"", "", ""},
      {"Info", "info", "INFO"},
      {"MiB 10kb", "mib 10kb", "MIB 10KB"},
      {"@[`{", "@[`{", "@[`{"},  // the neighbours of A-Z and a-z
      {"\xc3\x89t\xc3\xa9", "\xc3\x89t\xc3\xa9", "\xc3\x89T\xc3\xa9"},  // É and é stay as they are
      {"\xc4\xb0I\xc4\xb1i", "\xc4\xb0i\xc4\xb1i", "\xc4\xb0I\xc4\xb1I"},  // İ and ı too
      {std::string("\x80\xff\0A", 4), std::string("\x80\xff\0a", 4), std::string("\x80\xff\0A", 4)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(utils::LowerAscii(c.in), c.lower) << c.in;
    EXPECT_EQ(utils::UpperAscii(c.in), c.upper) << c.in;
  }
}

TEST(UtilsAscii, ComparisonWithoutCase) {
  struct Case {
    std::string_view a, b;
    bool equal, starts_with;
  } cases[] = {
      {"HTTP://host", "http://", false, true},
      {"Http", "hTTP", true, true},
      {"http", "https", false, false},
      {"", "", true, true},
      {"\xc3\x89", "\xc3\xa9", false, false},  // É and é differ: only ASCII folds
      {"@", "`", false, false},                // 0x40 and 0x60 are one case bit apart
      {"[", "{", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(utils::EqualFoldAscii(c.a, c.b), c.equal) << c.a << " " << c.b;
    EXPECT_EQ(utils::StartsWithFoldAscii(c.a, c.b), c.starts_with) << c.a << " " << c.b;
  }
}

TEST(UtilsAscii, CharacterClasses) {
  for (int i = 0; i < 256; ++i) {
    char c = static_cast<char>(i);
    bool upper = i >= 'A' && i <= 'Z', lower = i >= 'a' && i <= 'z', digit = i >= '0' && i <= '9';
    bool hex = digit || (i >= 'a' && i <= 'f') || (i >= 'A' && i <= 'F');
    EXPECT_EQ(utils::IsUpperAscii(c), upper) << i;
    EXPECT_EQ(utils::IsLowerAscii(c), lower) << i;
    EXPECT_EQ(utils::IsAlnumAscii(c), upper || lower || digit) << i;
    EXPECT_EQ(utils::IsHexDigitAscii(c), hex) << i;
  }
}

}  // namespace
