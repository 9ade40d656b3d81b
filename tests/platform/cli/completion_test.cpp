#include "platform/cli/completion.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "parser_fixture.h"

namespace cli {
namespace {

struct CompletionCase {
  std::vector<std::string> words;
  std::string want;
};

void PrintTo(const CompletionCase& c, std::ostream* os) {
  for (const std::string& word : c.words) *os << '[' << word << ']';
}

class CliCompletionWords : public CliParserFixture,
                           public testing::WithParamInterface<CompletionCase> {};

TEST_P(CliCompletionWords, ListsVisibleLongOptions) {
  EXPECT_EQ(CompletionWords(parser_.Options(), GetParam().words), GetParam().want);
}

const std::string kAll = "--help\n--text\n--flag\n--other\n--config\n--interval\n--size\n";

INSTANTIATE_TEST_SUITE_P(
    Table, CliCompletionWords,
    testing::Values(CompletionCase{{}, kAll}, CompletionCase{{""}, kAll},
                    CompletionCase{{"-"}, kAll}, CompletionCase{{"--"}, kAll},
                    CompletionCase{{"--c"}, "--config\n"},
                    CompletionCase{{"--flag", "--o"}, "--other\n"},
                    CompletionCase{{"--help-"}, ""},  // hidden options are not offered
                    CompletionCase{{"--nothing"}, ""}, CompletionCase{{"x"}, ""},
                    CompletionCase{{"--config", ""}, ""},  // the value is the shell's to complete
                    CompletionCase{{"-c", "--"}, ""}, CompletionCase{{"--flag", ""}, kAll}));

TEST_F(CliParserFixture, CompletionRequestListsWordsForLastArgument) {
  Outcome outcome = Parse({"--completion-bash", "--fl"});
  EXPECT_TRUE(outcome.exit);
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.out, "--flag\n");
  EXPECT_EQ(outcome.err, "");
}

TEST(CliCompletionScripts, ZshLoadsBashCompatibilityFirst) {
  std::string zsh = ZshCompletionScript("my-app");
  std::string bash = BashCompletionScript("my-app");
  EXPECT_EQ(zsh,
            "#compdef my-app\n"
            "autoload -U compinit && compinit\n"
            "autoload -U bashcompinit && bashcompinit\n\n" +
                bash);
  EXPECT_NE(bash.find("complete -F _my_app_bash_autocomplete -o default my-app\n"),
            std::string::npos);
}

}  // namespace
}  // namespace cli
