/*
 * Checks the conversion of option text into typed values, without a parser around it. One table
 * lists integers that ParseInteger accepts with their results, another lists refused texts with
 * the exact message. The last tests go through StoreValue and StoreDefault, where the type of the
 * target pointer selects the conversion. Those two return an error that is false on success, so
 * EXPECT_FALSE there means the value was stored.
 */
#include "platform/cli/value.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <ostream>
#include <string>

namespace cli {
namespace {

struct IntegerCase {
  std::string text;
  int64_t want;
};

void PrintTo(const IntegerCase& c, std::ostream* os) { *os << c.text; }

class CliParseIntegerAccepts : public testing::TestWithParam<IntegerCase> {};

// The fraction is dropped, not floored: -2.9 gives -2, where rounding down would give -3.
TEST_P(CliParseIntegerAccepts, TruncatesTowardZero) {
  utils::Result<int64_t> got = ParseInteger(GetParam().text);
  ASSERT_TRUE(got.ok()) << got.error().message();
  EXPECT_EQ(*got, GetParam().want);
}

// The exponent applies before truncation: 12e-1 is 1.2 and gives 1, while 2.5e1 gives 25. A tiny
// 1e-400 is zero, not a range error. Both 64-bit limits must come out exactly; a double cannot
// hold 9223372036854775807 and would round it up to 2^63, which does not fit.
INSTANTIATE_TEST_SUITE_P(
    Table, CliParseIntegerAccepts,
    testing::Values(IntegerCase{"0", 0}, IntegerCase{"100", 100}, IntegerCase{"+7", 7},
                    IntegerCase{"-5", -5}, IntegerCase{"2.9", 2}, IntegerCase{"-2.9", -2},
                    IntegerCase{"0.5", 0}, IntegerCase{".5", 0}, IntegerCase{"5.", 5},
                    IntegerCase{"1e3", 1000}, IntegerCase{"1E3", 1000}, IntegerCase{"2.5e1", 25},
                    IntegerCase{"1e+2", 100}, IntegerCase{"12e-1", 1}, IntegerCase{"1e-400", 0},
                    IntegerCase{"-1e-400", 0},
                    IntegerCase{"9223372036854775807", std::numeric_limits<int64_t>::max()},
                    IntegerCase{"-9223372036854775808", std::numeric_limits<int64_t>::min()},
                    IntegerCase{"-9.223372036854775808e18", std::numeric_limits<int64_t>::min()},
                    IntegerCase{"9.2e18", 9200000000000000000}));

struct RefusedCase {
  std::string text;
  std::string message;
};

void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.text; }

class CliParseIntegerRefuses : public testing::TestWithParam<RefusedCase> {};

TEST_P(CliParseIntegerRefuses, WithClearMessage) {
  utils::Result<int64_t> got = ParseInteger(GetParam().text);
  // The value is read for the message only when the result is ok, which is just when this
  // assertion fails.
  ASSERT_FALSE(got.ok()) << *got;
  EXPECT_EQ(got.error().message(), GetParam().message);
}

// The argument already carries its quotation marks, here and in the two helpers below.
std::string Invalid(const std::string& quoted) {
  return "invalid integer " + quoted + ": expected a decimal number";
}
std::string OutOfRange(const std::string& quoted) {
  return "integer " + quoted + " is out of range for a signed 64-bit value";
}
std::string NotFinite(const std::string& quoted) {
  return "integer " + quoted + " is not a finite number";
}

// Bad syntax, range and non-finite words have separate messages. One step past either limit is a
// range error, and so is 1e400: it is a well-formed number, although it would overflow a double to
// infinity. Blanks around the digits are not trimmed.
INSTANTIATE_TEST_SUITE_P(
    Table, CliParseIntegerRefuses,
    testing::Values(
        RefusedCase{"abc", Invalid("\"abc\"")}, RefusedCase{"", Invalid("\"\"")},
        RefusedCase{"0x10", Invalid("\"0x10\"")}, RefusedCase{" 1", Invalid("\" 1\"")},
        RefusedCase{"1 ", Invalid("\"1 \"")}, RefusedCase{"1_000", Invalid("\"1_000\"")},
        RefusedCase{"+-1", Invalid("\"+-1\"")}, RefusedCase{"--1", Invalid("\"--1\"")},
        RefusedCase{"1e", Invalid("\"1e\"")}, RefusedCase{"5s", Invalid("\"5s\"")},
        RefusedCase{"9223372036854775808", OutOfRange("\"9223372036854775808\"")},
        RefusedCase{"-9223372036854775809", OutOfRange("\"-9223372036854775809\"")},
        RefusedCase{"1e19", OutOfRange("\"1e19\"")}, RefusedCase{"-1e19", OutOfRange("\"-1e19\"")},
        RefusedCase{"1e400", OutOfRange("\"1e400\"")}, RefusedCase{"inf", NotFinite("\"inf\"")},
        RefusedCase{"-Infinity", NotFinite("\"-Infinity\"")},
        RefusedCase{"NaN", NotFinite("\"NaN\"")}));

TEST(CliStoreValue, ConvertsByTargetKind) {
  bool flag = false;
  std::string text;
  utils::Duration interval;
  int64_t size = 0;
  EXPECT_FALSE(StoreValue({.target = &flag}, "true"));
  EXPECT_TRUE(flag);
  EXPECT_FALSE(StoreValue({.target = &text}, "  as written "));
  EXPECT_EQ(text, "  as written ");
  EXPECT_FALSE(StoreValue({.target = &interval}, "-1.5h"));
  // Minus one and a half hours is -90 minutes; the sign covers the whole duration.
  EXPECT_EQ(interval.ns, -90 * utils::Duration::kMinute);
  EXPECT_FALSE(StoreValue({.target = &size}, "1e3"));
  EXPECT_EQ(size, 1000);
  // A failed conversion leaves the target alone.
  EXPECT_TRUE(StoreValue({.target = &size}, "x"));
  // Still the 1000 stored from 1e3 above.
  EXPECT_EQ(size, 1000);
  EXPECT_TRUE(StoreValue({.target = &interval}, "5"));
  EXPECT_EQ(interval.ns, -90 * utils::Duration::kMinute);
}

TEST(CliStoreValue, DefaultOrZero) {
  std::string text = "old";
  int64_t size = 5;
  // With no default text the target is cleared, so the old content must not survive.
  EXPECT_FALSE(StoreDefault({.target = &text}));
  EXPECT_EQ(text, "");
  EXPECT_FALSE(StoreDefault({.default_text = "2.9", .target = &size}));
  // A default passes through the same conversion as an argument, so 2.9 is cut to 2.
  EXPECT_EQ(size, 2);
}

}  // namespace
}  // namespace cli
