#include "pkg/utils/format.h"

#include <gtest/gtest.h>

namespace {

TEST(UtilsFormat, QuoteEscapesWhatDoesNotPrint) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"plain", "\"plain\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"\a\b\f\n\r\t\v", "\"\\a\\b\\f\\n\\r\\t\\v\""},
      {std::string("\x01\x7f", 2), "\"\\x01\\x7f\""},
      {"\xff", "\"\\xff\""},                           // invalid byte
      {"\xc3\xa9t\xc3\xa9", "\"\xc3\xa9t\xc3\xa9\""},  // é prints as it is
      {"\xe4\xb8\xad", "\"\xe4\xb8\xad\""},            // 中
      {"a\u00a0b", "\"a\\u00a0b\""},                   // no-break space
      {"\xe2\x80\x8b", "\"\\u200b\""},                 // zero-width space
      {"\xef\xbb\xbf", "\"\\ufeff\""},                 // byte order mark
      {"\xf3\xa0\x80\x81", "\"\\U000e0001\""},         // language tag
      {"\xf0\x9f\x90\xb3", "\"\xf0\x9f\x90\xb3\""},    // emoji prints
  };
  for (const auto& c : cases) EXPECT_EQ(utils::Quote(c.in), c.want) << c.in;
}

TEST(UtilsFormat, SprintfVerbs) {
  EXPECT_EQ(utils::Sprintf("%s:%d %v %q %c %%", "host", 9101, utils::Error("boom"), "x y", 'h'),
            "host:9101 boom \"x y\" h %");
  EXPECT_EQ(utils::Sprintf("%v", utils::Duration{90 * utils::Duration::kSecond}), "1m30s");
  EXPECT_EQ(utils::Sprintf("%s and %s", "one"), "one and %!s(MISSING)");
  EXPECT_EQ(utils::Sprintf("%v", true), "true");
  EXPECT_EQ(utils::Sprintf("%d", int64_t{-9223372036854775807 - 1}), "-9223372036854775808");
}

}  // namespace
