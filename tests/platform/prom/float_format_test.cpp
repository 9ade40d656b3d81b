/*
 * Checks the decimal text written for doubles. One test compares chosen values with their exact
 * text through the appending function; the other formats generated values into a fixed buffer and
 * parses them back.
 */
#include "platform/prom/float_format.h"

#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <limits>
#include <random>

namespace prom {
namespace {

// Nonzero magnitudes from 0.0001 to just below 1e+06 are written plainly and others with an
// exponent of at least two digits, so 999999 stays as it is while 1000000 becomes 1e+06. Negative
// zero loses its sign.
TEST(PromFloatFormat, Table) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  struct Case {
    double value;
    const char* text;
  };
  const Case cases[] = {
      {0, "0"},
      {-0.0, "0"},
      {1, "1"},
      {-1, "-1"},
      {0.5, "0.5"},
      {-2.25, "-2.25"},
      {0.1, "0.1"},
      {0.0001, "0.0001"},
      {0.00012345, "0.00012345"},
      {0.000099, "9.9e-05"},
      {1e-05, "1e-05"},
      {123456, "123456"},
      {100000, "100000"},
      {999999, "999999"},
      {123456.789, "123456.789"},
      {1e+06, "1e+06"},
      {1234567, "1.234567e+06"},
      {1.048576e+07, "1.048576e+07"},
      {-1.048576e+07, "-1.048576e+07"},
      {18446744073709551616.0, "1.8446744073709552e+19"},
      {1e300, "1e+300"},
      {1e-300, "1e-300"},
      {5e-324, "5e-324"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
      {std::nan(""), "NaN"},
      {kInf, "+Inf"},
      {-kInf, "-Inf"},
  };
  for (const Case& c : cases) {
    // The leading x shows that AppendFloat adds to the string instead of replacing it.
    std::string out = "x";
    AppendFloat(out, c.value);
    EXPECT_EQ(out, std::string("x") + c.text) << c.text;
  }
}

// Whatever the value, the text reads back to the same double.
TEST(PromFloatFormat, RoundTripsRandomDoubles) {
  std::mt19937_64 random(42);
  for (int i = 0; i < 100000; ++i) {
    uint64_t bits = random();
    double value = std::bit_cast<double>(bits);
    if (!std::isfinite(value)) continue;
    // Random bits mostly give huge or tiny exponents, so even rounds use a whole number below
    // 10000000 divided by a power of two up to 2^38.
    if (i % 2 == 0) value = std::ldexp(static_cast<double>(bits % 10000000), -(i % 40));
    char buf[kMaxFloatChars];
    char* end = FormatFloat(value, buf);
    double back = 0;
    auto [ptr, ec] = std::from_chars(buf, end, back);
    ASSERT_EQ(ptr, end) << std::string(buf, end);
    ASSERT_EQ(back, value) << std::string(buf, end);
  }
}

}  // namespace
}  // namespace prom
