#include "pkg/logger/byte_size.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace logger {
namespace {

struct SizeCase {
  std::string text;
  uint64_t bytes;
};

TEST(LoggerByteSize, ReadsNumbersWithUnits) {
  const SizeCase cases[] = {
      {"10MB", 10'000'000},
      {"10MiB", 10'485'760},
      {"10mb", 10'000'000},
      {"10 MB", 10'000'000},
      {"1.5 gb", 1'500'000'000},
      {"1,000kb", 1'000'000},
      {"1,,0,0,0", 1'000},
      {"512", 512},
      {"512b", 512},
      {"512 B ", 512},
      {"1\t K\n", 1'000},
      {"2kib", 2'048},
      {"3Ki", 3'072},
      {"1g", 1'000'000'000},
      {"1GiB", 1ull << 30},
      {"1tb", 1'000'000'000'000},
      {"1ti", 1ull << 40},
      {"1p", 1'000'000'000'000'000},
      {"1pib", 1ull << 50},
      {"18e", 18'000'000'000'000'000'000ull},
      {"15eib", 15ull << 60},
      {"1.", 1},
      {".5k", 500},
      {"0.5", 0},
      {"1.9999", 1},
      {"0", 0},
  };
  for (const SizeCase& c : cases) {
    utils::Result<uint64_t> got = ParseByteSize(c.text);
    ASSERT_TRUE(got.ok()) << c.text << ": " << got.error().message();
    EXPECT_EQ(*got, c.bytes) << c.text;
  }
}

struct ErrorCase {
  std::string text;
  std::string error;
};

TEST(LoggerByteSize, RefusesMalformedUnknownAndTooLarge) {
  const ErrorCase cases[] = {
      {" 10MB", "parsing number \"\": invalid syntax"},
      {"", "parsing number \"\": invalid syntax"},
      {"MB", "parsing number \"\": invalid syntax"},
      {"-1", "parsing number \"\": invalid syntax"},
      {"1.2.3", "parsing number \"1.2.3\": invalid syntax"},
      {".", "parsing number \".\": invalid syntax"},
      {",", "parsing number \"\": invalid syntax"},
      {std::string(400, '9'),
       "parsing number \"" + std::string(400, '9') + "\": value out of range"},
      {"10XB", "unhandled size name: xb"},
      {"10 X B ", "unhandled size name: x b"},
      {"1e3", "unhandled size name: e3"},
      {"5 kibibytes", "unhandled size name: kibibytes"},
      {"20EB", "too large: 20EB"},
      {"16eib", "too large: 16eib"},
      {"18446744073709551616", "too large: 18446744073709551616"},
  };
  for (const ErrorCase& c : cases) {
    utils::Result<uint64_t> got = ParseByteSize(c.text);
    ASSERT_FALSE(got.ok()) << c.text << " gave " << *got;
    EXPECT_EQ(got.error().message(), c.error) << c.text;
  }
}

TEST(LoggerByteSize, TinyFractionsUnderflowToZero) {
  utils::Result<uint64_t> got = ParseByteSize("0." + std::string(400, '0') + "1kb");
  ASSERT_TRUE(got.ok()) << got.error().message();
  EXPECT_EQ(*got, 0u);
}

TEST(LoggerByteSize, LogSizeStaysBelowTwoToThe63) {
  utils::Result<int64_t> largest = ParseLogSize("9223372036854774784");
  ASSERT_TRUE(largest.ok()) << largest.error().message();
  EXPECT_EQ(*largest, 9223372036854774784);
  EXPECT_EQ(*ParseLogSize("9EB"), 9'000'000'000'000'000'000);

  for (std::string text : {"8EiB", "9223372036854775807", "10EB"}) {
    utils::Result<int64_t> got = ParseLogSize(text);
    ASSERT_FALSE(got.ok()) << text;
    EXPECT_EQ(got.error().message(),
              "too large for a log size limit (at most 9223372036854775807 bytes): " + text);
  }
  EXPECT_EQ(ParseLogSize("20EB").error().message(), "too large: 20EB");
  EXPECT_EQ(ParseLogSize("10XB").error().message(), "unhandled size name: xb");
}

// Arbitrary texts from the characters the parser cares about never crash it, and whatever it
// accepts starts with a number.
TEST(LoggerByteSize, ArbitraryTextsGiveValueOrError) {
  const std::string alphabet = "0123456789.,, kKmMgGiIbBeE\t\xff\x80-";
  std::mt19937 random(7);
  for (int round = 0; round < 20000; ++round) {
    std::string text(random() % 24, ' ');
    for (char& c : text) c = alphabet[random() % alphabet.size()];
    utils::Result<uint64_t> got = ParseByteSize(text);
    if (got.ok()) {
      EXPECT_TRUE(!text.empty() && (std::isdigit(static_cast<unsigned char>(text[0])) ||
                                    text[0] == '.' || text[0] == ','))
          << text;
    } else {
      EXPECT_FALSE(got.error().message().empty()) << text;
    }
  }
}

}  // namespace
}  // namespace logger
