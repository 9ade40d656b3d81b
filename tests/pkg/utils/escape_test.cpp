#include "pkg/utils/escape.h"

#include <gtest/gtest.h>

namespace {

TEST(UtilsEscape, QuoteEscapesWhatDoesNotPrint) {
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
      {"\xed\xa0\x80", "\"\\xed\\xa0\\x80\""},         // a surrogate: three bytes
      {"\xe2\x82", "\"\\xe2\\x82\""},                  // truncated
  };
  for (const auto& c : cases) EXPECT_EQ(utils::Quote(c.in), c.want) << c.in;
}

TEST(UtilsEscape, JsonQuote) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"", R"("")"},
      {"brinewatch is running normally.", R"("brinewatch is running normally.")"},
      {"a\"b\\c\n\r\t", R"("a\"b\\c\n\r\t")"},
      {std::string("\0\x01\b\f\x1f", 5), R"("\u0000\u0001\u0008\u000c\u001f")"},
      {"<a href=\"x\">&</a>", R"("\u003ca href=\"x\"\u003e\u0026\u003c/a\u003e")"},
      {"\x7f \xc3\xa9 \xff", "\"\x7f \xc3\xa9 \xff\""},  // other bytes pass as they are
  };
  for (const auto& c : cases) EXPECT_EQ(utils::JsonQuote(c.in), c.want) << c.in;
}

}  // namespace
