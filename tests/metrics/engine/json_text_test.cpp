// The repair of JSON text that simdjson would refuse: invalid UTF-8 and lone surrogate escapes.
#include "metrics/engine/json_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace metrics::engine {
namespace {

TEST(MetricsJsonText, LoneSurrogateEscapesBecomeTheReplacementCharacter) {
  struct Case {
    std::string text;
    std::string repaired;
  };
  const std::vector<Case> cases = {
      {R"(["a\ud800b"])", R"(["a\ufffdb"])"},
      {R"(["\uDC00"])", R"(["\ufffd"])"},
      {R"(["\ud83d\ude00"])", R"(["\ud83d\ude00"])"},  // a pair stays
      {R"(["\ud800\ud83d\ude00"])", R"(["\ufffd\ud83d\ude00"])"},
      {R"(["\ude00\ud83d"])", R"(["\ufffd\ufffd"])"},
      {R"(["\\ud800"])", R"(["\\ud800"])"},  // an escaped backslash, then text
      {R"(["\"\ud800"])", R"(["\"\ufffd"])"},
      {R"({"\ud800": "\u00e9"})", R"({"\ufffd": "\u00e9"})"},
      {R"(["\ud8)", R"(["\ud8)"},  // cut short: left for the reader to refuse
      {"[\"\xff\\ud800\"]", "[\"\xEF\xBF\xBD\\ufffd\"]"},
  };
  for (const Case& c : cases) {
    std::string text = c.text;
    RepairJsonText(text);
    EXPECT_EQ(text, c.repaired) << c.text;
  }
}

TEST(MetricsJsonText, TheReaderDecodesALoneSurrogateAsTheReplacementCharacter) {
  JsonReader reader;
  auto root = reader.Parse(R"({"name": "x\ud800y"})");
  ASSERT_TRUE(root) << root.error().message();
  std::string_view name;
  ASSERT_EQ((*root)["name"].get(name), simdjson::SUCCESS);
  EXPECT_EQ(name, "x\xEF\xBF\xBDy");
}

}  // namespace
}  // namespace metrics::engine
