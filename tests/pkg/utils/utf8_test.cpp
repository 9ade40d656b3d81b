#include "pkg/utils/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// `n` replacement characters.
std::string Fffd(int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += "\xef\xbf\xbd";
  return out;
}

// The edge cases of well-formed UTF-8, each as: the text, whether it is valid, and the text with
// its invalid bytes replaced.
TEST(UtilsUtf8, EdgeCases) {
  struct Case {
    std::string name, in;
    bool valid;
    std::string replaced;
  } cases[] = {
      {"empty", "", true, ""},
      {"ascii with NUL", std::string("a\0b", 3), true, std::string("a\0b", 3)},
      {"two bytes", "\xc2\x80\xdf\xbf", true, "\xc2\x80\xdf\xbf"},
      {"three bytes", "\xe0\xa0\x80\xef\xbf\xbf", true, "\xe0\xa0\x80\xef\xbf\xbf"},
      {"four bytes", "\xf0\x90\x80\x80\xf4\x8f\xbf\xbf", true, "\xf0\x90\x80\x80\xf4\x8f\xbf\xbf"},
      {"last before surrogates", "\xed\x9f\xbf", true, "\xed\x9f\xbf"},
      {"first after surrogates", "\xee\x80\x80", true, "\xee\x80\x80"},
      {"overlong slash", "\xc0\xaf", false, Fffd(2)},
      {"overlong C1", "\xc1\xbf", false, Fffd(2)},
      {"overlong three", "\xe0\x9f\xbf", false, Fffd(3)},
      {"overlong four", "\xf0\x8f\xbf\xbf", false, Fffd(4)},
      {"first surrogate", "\xed\xa0\x80", false, Fffd(3)},
      {"last surrogate", "\xed\xbf\xbfx", false, Fffd(3) + "x"},
      {"beyond U+10FFFF", "\xf4\x90\x80\x80", false, Fffd(4)},
      {"lead F5", "\xf5\x80\x80\x80", false, Fffd(4)},
      {"lone continuation", "a\x80z", false, "a" + Fffd(1) + "z"},
      {"truncated two", "a\xc3", false, "a" + Fffd(1)},
      {"truncated three", "\xe2\x82", false, Fffd(2)},
      {"truncated four then ascii", "\xf0\x9f\x90z", false, Fffd(3) + "z"},
      {"FF", "\xff", false, Fffd(1)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(utils::IsValidUtf8(c.in), c.valid) << c.name;
    EXPECT_EQ(utils::ReplaceInvalidUtf8(c.in), c.replaced) << c.name;
    EXPECT_TRUE(utils::IsValidUtf8(utils::ReplaceInvalidUtf8(c.in))) << c.name;
  }
}

std::string Encode(uint32_t code) {
  auto byte = [](uint32_t v) { return static_cast<char>(v); };
  if (code < 0x80) return {byte(code)};
  if (code < 0x800) return {byte(0xC0 | code >> 6), byte(0x80 | (code & 0x3F))};
  if (code < 0x10000) {
    return {byte(0xE0 | code >> 12), byte(0x80 | ((code >> 6) & 0x3F)), byte(0x80 | (code & 0x3F))};
  }
  return {byte(0xF0 | code >> 18), byte(0x80 | ((code >> 12) & 0x3F)),
          byte(0x80 | ((code >> 6) & 0x3F)), byte(0x80 | (code & 0x3F))};
}

// Every scalar value encodes to a sequence of its own length that decodes back to it; every
// surrogate's encoding is refused.
TEST(UtilsUtf8, EveryCodePointRoundTrips) {
  for (uint32_t code = 0; code <= 0x10FFFF; ++code) {
    std::string sequence = Encode(code);
    bool surrogate = code >= 0xD800 && code <= 0xDFFF;
    ASSERT_EQ(utils::Utf8SequenceLength(sequence), surrogate ? 0 : sequence.size()) << code;
    if (!surrogate) {
      ASSERT_EQ(utils::DecodeUtf8Sequence(sequence), code) << code;
    }
  }
}

// Any two bytes after a lead: accepted exactly when they encode a scalar value in its shortest
// form.
TEST(UtilsUtf8, LeadAndSecondByteRanges) {
  for (int lead = 0x80; lead <= 0xFF; ++lead) {
    for (int second = 0; second <= 0xFF; ++second) {
      std::string s = {static_cast<char>(lead), static_cast<char>(second), '\x80', '\x80'};
      size_t n = utils::Utf8SequenceLength(s);
      if (n == 0) continue;
      std::string_view sequence = std::string_view(s).substr(0, n);
      EXPECT_EQ(Encode(utils::DecodeUtf8Sequence(sequence)), sequence) << lead << " " << second;
    }
  }
  EXPECT_EQ(utils::Utf8SequenceLength(""), 0u);
}

}  // namespace
