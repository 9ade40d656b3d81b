/*
 * Checks how YAML text is given a tag and a value. Tables of plain text go through ResolvePlain,
 * first for the tag alone, then for the boolean, integer or float stored beside it. The last test
 * covers the lookup of a tag by its full name and ResolveTagged, where the tag is given and the
 * text has to fit it. The tests share no state.
 */
#include "platform/yaml/scalar.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace yaml {
namespace {

struct PlainCase {
  std::string_view text;
  Tag tag;
};

TEST(YamlScalar, ResolvesPlainTextToItsTag) {
  // Near misses stand beside the forms they resemble: nULL and tRUE mix their case, 0x and 0x_
  // have no digit, 0b2 and 09 hold a digit outside their base, and 1e has no exponent. All of
  // these stay strings.
  const PlainCase cases[] = {
      {"", Tag::kNull},
      {"~", Tag::kNull},
      {"null", Tag::kNull},
      {"Null", Tag::kNull},
      {"NULL", Tag::kNull},
      {"nULL", Tag::kStr},
      {"y", Tag::kBool},
      {"Off", Tag::kBool},
      {"TRUE", Tag::kBool},
      {"tRUE", Tag::kStr},
      {"<<", Tag::kMerge},
      {"0", Tag::kInt},
      {"-0", Tag::kInt},
      {"0x1F", Tag::kInt},
      {"0x", Tag::kStr},
      {"0x_", Tag::kStr},
      {"0b2", Tag::kStr},
      {"09", Tag::kStr},
      {"_1", Tag::kStr},
      {"1:30", Tag::kStr},
      {"1.5", Tag::kFloat},
      {"1.", Tag::kFloat},
      {".5", Tag::kFloat},
      {"1e3", Tag::kFloat},
      {"1E+3", Tag::kFloat},
      {"1e", Tag::kStr},
      {".", Tag::kStr},
      {"1.2.3", Tag::kStr},
      {".inf", Tag::kFloat},
      {"-.Inf", Tag::kFloat},
      {".NaN", Tag::kFloat},
      {"-.nan", Tag::kStr},
      {"2001-12-14", Tag::kTimestamp},
      {"2001-12-14t21:59:43.10-05:00", Tag::kTimestamp},
      {"2001-12-14 21:59:43.10 Z", Tag::kTimestamp},
      {"2001-12-14 21:59", Tag::kStr},
      {"10MB", Tag::kStr},
      {"168h", Tag::kStr},
      {"-", Tag::kStr},
  };
  for (const PlainCase& c : cases) {
    EXPECT_EQ(ResolvePlain(c.text).tag, c.tag) << c.text;
  }
}

TEST(YamlScalar, BooleanWordsOfYaml11) {
  for (std::string_view word :
       {"y", "Y", "yes", "Yes", "YES", "true", "True", "TRUE", "on", "On", "ON"}) {
    Scalar s = ResolvePlain(word);
    EXPECT_EQ(s.tag, Tag::kBool) << word;
    EXPECT_TRUE(s.boolean) << word;
  }
  for (std::string_view word :
       {"n", "N", "no", "No", "NO", "false", "False", "FALSE", "off", "Off", "OFF"}) {
    Scalar s = ResolvePlain(word);
    EXPECT_EQ(s.tag, Tag::kBool) << word;
    EXPECT_FALSE(s.boolean) << word;
  }
}

struct IntCase {
  std::string_view text;
  // Empty when the text has the form of an integer but its value does not fit int64_t.
  std::optional<int64_t> value;
};

TEST(YamlScalar, IntegerForms) {
  // Underscores after the first digit or the base prefix are dropped, so 1__0_ is 10. A leading 0
  // means octal, as 0o does: 017 is 1*8 + 7 = 15.
  const IntCase cases[] = {
      {"0", 0},
      {"+12", 12},
      {"-12", -12},
      {"1_000", 1000},
      {"1__0_", 10},
      {"0x1F", 31},
      {"-0xff", -255},
      {"0x_1_0", 16},
      {"0o17", 15},
      {"017", 15},
      {"0_17", 15},
      {"0_", 0},
      {"0b101", 5},
      {"-0b1_0", -2},
      {"9223372036854775807", std::numeric_limits<int64_t>::max()},
      {"-9223372036854775808", std::numeric_limits<int64_t>::min()},
      {"9223372036854775808", std::nullopt},
      {"0xFFFFFFFFFFFFFFFF", std::nullopt},
      {"99999999999999999999999", std::nullopt},
  };
  for (const IntCase& c : cases) {
    Scalar s = ResolvePlain(c.text);
    // A wrong tag ends the test here, since the value would mean nothing. Numbers too large for
    // int64_t keep the tag kInt and lose only their value.
    ASSERT_EQ(s.tag, Tag::kInt) << c.text;
    EXPECT_EQ(s.integer, c.value) << c.text;
  }
}

TEST(YamlScalar, FloatForms) {
  // Exact comparison works because each finite result here has an exact binary form.
  EXPECT_EQ(ResolvePlain("1_000.5").number, 1000.5);
  EXPECT_EQ(ResolvePlain("-2.5e-1").number, -0.25);
  EXPECT_EQ(ResolvePlain("1.").number, 1.0);
  EXPECT_EQ(ResolvePlain("+.5").number, 0.5);
  // Exponents out of range do not fail: too large gives infinity, too small gives zero.
  EXPECT_EQ(ResolvePlain("1e400").number, std::numeric_limits<double>::infinity());
  EXPECT_EQ(ResolvePlain("1e-400").number, 0.0);
  EXPECT_EQ(ResolvePlain("-.INF").number, -std::numeric_limits<double>::infinity());
  // NaN compares unequal even to itself, so EXPECT_EQ could not pass.
  EXPECT_TRUE(std::isnan(ResolvePlain(".nan").number));
}

TEST(YamlScalar, ExplicitTags) {
  EXPECT_EQ(StandardTag("tag:yaml.org,2002:int"), Tag::kInt);
  EXPECT_EQ(StandardTag("tag:yaml.org,2002:nope"), std::nullopt);
  EXPECT_EQ(StandardTag("!int"), std::nullopt);

  // A float tag accepts integer text and converts it: 3 becomes 3.0 and the tag is kFloat, not
  // kInt.
  TaggedScalar as_float = ResolveTagged(Tag::kFloat, "3");
  EXPECT_TRUE(as_float.valid);
  EXPECT_EQ(as_float.scalar.tag, Tag::kFloat);
  EXPECT_EQ(as_float.scalar.number, 3.0);

  EXPECT_EQ(ResolveTagged(Tag::kInt, "0x10").scalar.integer, 16);
  EXPECT_FALSE(ResolveTagged(Tag::kInt, "abc").valid);
  // The text 1 is an integer and no boolean word, so it does not fit the tag. A string tag, by
  // contrast, keeps even the word true as a string.
  EXPECT_FALSE(ResolveTagged(Tag::kBool, "1").valid);
  EXPECT_EQ(ResolveTagged(Tag::kStr, "true").scalar.tag, Tag::kStr);
  EXPECT_EQ(TagName(Tag::kTimestamp), "!!timestamp");
}

}  // namespace
}  // namespace yaml
