#include "pkg/utils/duration.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <ostream>
#include <string>

#include "pkg/utils/result.h"

namespace utils {
namespace {

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

struct ParseCase {
  std::string text;
  int64_t ns;
};

void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.text; }

class DurationParses : public testing::TestWithParam<ParseCase> {};

TEST_P(DurationParses, ToNanoseconds) {
  Result<Duration> got = ParseDuration(GetParam().text);
  ASSERT_TRUE(got.ok()) << got.error().message();
  EXPECT_EQ(got->ns, GetParam().ns);
}

INSTANTIATE_TEST_SUITE_P(
    Table, DurationParses,
    testing::Values(
        ParseCase{"0", 0}, ParseCase{"+0", 0}, ParseCase{"-0", 0}, ParseCase{"0s", 0},
        ParseCase{"1ns", 1}, ParseCase{"1us", 1000}, ParseCase{"1\u00b5s", 1000},
        ParseCase{"1\u03bcs", 1000}, ParseCase{"1ms", Duration::kMillisecond},
        ParseCase{"1s", Duration::kSecond}, ParseCase{"1m", Duration::kMinute},
        ParseCase{"1h", Duration::kHour}, ParseCase{"250ms", 250 * Duration::kMillisecond},
        ParseCase{"1.5s", 1500 * Duration::kMillisecond}, ParseCase{".5s", Duration::kSecond / 2},
        ParseCase{"1.s", Duration::kSecond}, ParseCase{"1m30s", 90 * Duration::kSecond},
        ParseCase{"-1.5h", -90 * Duration::kMinute}, ParseCase{"+2m", 2 * Duration::kMinute},
        ParseCase{"1h2m3s4ms5us6ns", Duration::kHour + 2 * Duration::kMinute +
                                         3 * Duration::kSecond + 4 * Duration::kMillisecond +
                                         5 * Duration::kMicrosecond + 6},
        ParseCase{"1.000000001s", Duration::kSecond + 1}, ParseCase{"0.1234567891s", 123456789},
        ParseCase{"9223372036854775807ns", kMax}, ParseCase{"2562047h47m16.854775807s", kMax},
        ParseCase{"-9223372036854775808ns", kMin}));

class DurationRefuses : public testing::TestWithParam<std::string> {};

TEST_P(DurationRefuses, WithTimeError) {
  Result<Duration> got = ParseDuration(GetParam());
  ASSERT_FALSE(got.ok()) << got->ns;
  EXPECT_EQ(got.error().message().rfind("time: ", 0), 0u) << got.error().message();
}

INSTANTIATE_TEST_SUITE_P(Table, DurationRefuses,
                         testing::Values("", "5", "-5", "s", "1x", "-", "+", ".s", "1.5", " 1s",
                                         "1s ", "1e3s", "1..5s", "9223372036854775808ns",
                                         "2562048h", "-9223372036854775809ns", "1sm"));

TEST(DurationMessages, NameTheProblem) {
  EXPECT_EQ(ParseDuration("5").error().message(), "time: missing unit in duration \"5\"");
  EXPECT_EQ(ParseDuration("5x").error().message(), "time: unknown unit \"x\" in duration \"5x\"");
  EXPECT_EQ(ParseDuration("x").error().message(), "time: invalid duration \"x\"");
}

struct FormatCase {
  int64_t ns;
  std::string text;
};

void PrintTo(const FormatCase& c, std::ostream* os) { *os << c.ns; }

class DurationFormats : public testing::TestWithParam<FormatCase> {};

TEST_P(DurationFormats, CompactFormRoundTrips) {
  EXPECT_EQ(FormatDuration(Duration{GetParam().ns}), GetParam().text);
  Result<Duration> back = ParseDuration(GetParam().text);
  ASSERT_TRUE(back.ok()) << back.error().message();
  EXPECT_EQ(back->ns, GetParam().ns);
}

INSTANTIATE_TEST_SUITE_P(Table, DurationFormats,
                         testing::Values(FormatCase{0, "0s"}, FormatCase{1, "1ns"},
                                         FormatCase{-1, "-1ns"}, FormatCase{1100, "1.1\u00b5s"},
                                         FormatCase{2200000, "2.2ms"},
                                         FormatCase{Duration::kSecond, "1s"},
                                         FormatCase{1500 * Duration::kMillisecond, "1.5s"},
                                         FormatCase{90 * Duration::kSecond, "1m30s"},
                                         FormatCase{Duration::kHour, "1h0m0s"},
                                         FormatCase{-90 * Duration::kMinute, "-1h30m0s"},
                                         FormatCase{Duration::kSecond + 1, "1.000000001s"},
                                         FormatCase{kMax, "2562047h47m16.854775807s"},
                                         FormatCase{kMin, "-2562047h47m16.854775808s"}));

}  // namespace
}  // namespace utils
