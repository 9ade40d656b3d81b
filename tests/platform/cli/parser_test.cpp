/*
 * Runs argument lists through the fixture's parser and checks both what lands in the bound fields
 * and how the parse ends. Accepted cases compare all six fields with the defaults plus the case's
 * own change. The other table expects parsing to end the program, and compares the status and the
 * texts for the two output streams; its second instantiation fixes which outcome wins when several
 * apply. Single tests at the end cover a negated hidden option, the application name and a second
 * parse on the same parser.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include "parser_fixture.h"

namespace cli {
namespace {

using utils::Duration;

struct AcceptedCase {
  std::string name;
  std::vector<std::string> args;
  // Holds the full state and not just the option under test, so a case also fails if an argument
  // disturbs another option.
  Values want;
};

// What an empty argument list must leave behind. The text and the two flags have no default text,
// so they end as empty and false, not as the fixture's starting values.
Values Defaults() {
  return Values{.text = "",
                .flag = false,
                .other = false,
                .path = "/etc/default.yaml",
                .interval = Duration{Duration::kSecond},
                .size = 100};
}

// Builds an expectation from the defaults, so a case names only what differs. The parameter is a
// plain function pointer, which means the lambdas passed here cannot capture anything.
Values With(void (*change)(Values&)) {
  Values v = Defaults();
  change(v);
  return v;
}

// GoogleTest finds this by argument-dependent lookup and prints the case name in failures; it has
// to stay in the namespace of the case type.
void PrintTo(const AcceptedCase& c, std::ostream* os) { *os << c.name; }

class CliParserAccepts : public CliParserFixture,
                         public testing::WithParamInterface<AcceptedCase> {};

TEST_P(CliParserAccepts, StoresValues) {
  Outcome outcome = Parse(GetParam().args);
  // On failure the parser's own texts are printed, which tell why an accepted form was refused.
  EXPECT_FALSE(outcome.exit) << outcome.err << outcome.out;
  const Values& want = GetParam().want;
  EXPECT_EQ(v_.text, want.text);
  EXPECT_EQ(v_.flag, want.flag);
  EXPECT_EQ(v_.other, want.other);
  EXPECT_EQ(v_.path, want.path);
  EXPECT_EQ(v_.interval.ns, want.interval.ns);
  EXPECT_EQ(v_.size, want.size);
}

// Shared by the four spellings of the same option, separate or joined and short or long, which
// must all store the same path.
const Values kPathA = With([](Values& v) { v.path = "/tmp/a.yaml"; });

// A value in the same word is taken as it stands: only the first equals sign splits, so --text=a=b
// stores a=b, and -s-x stores -x. Numbers are converted after that, so --size=2.9 stores 2 and
// --size=1e3 stores 1000.
INSTANTIATE_TEST_SUITE_P(
    Forms, CliParserAccepts,
    testing::Values(
        AcceptedCase{"no_arguments_give_defaults", {}, Defaults()},
        AcceptedCase{"short_separate", {"-c", "/tmp/a.yaml"}, kPathA},
        AcceptedCase{"short_joined", {"-c/tmp/a.yaml"}, kPathA},
        AcceptedCase{"long_separate", {"--config", "/tmp/a.yaml"}, kPathA},
        AcceptedCase{"long_equals", {"--config=/tmp/a.yaml"}, kPathA},
        AcceptedCase{"long_equals_empty", {"--config="}, With([](Values& v) { v.path = ""; })},
        AcceptedCase{
            "value_keeps_later_equals", {"--text=a=b"}, With([](Values& v) { v.text = "a=b"; })},
        AcceptedCase{"flag_on", {"--flag"}, With([](Values& v) { v.flag = true; })},
        AcceptedCase{"negated_flag_off", {"--no-flag"}, Defaults()},
        AcceptedCase{"grouped_short_flag_then_value", {"-oc/x.yaml"}, With([](Values& v) {
                       // In -oc/x.yaml the letter o is a flag and takes no value, so reading goes
                       // on to c, which takes the rest of the word, /x.yaml.
                       v.other = true, v.path = "/x.yaml";
                     })},
        AcceptedCase{"grouped_short_flag_then_next_argument",
                     {"-oc", "/x.yaml"},
                     With([](Values& v) { v.other = true, v.path = "/x.yaml"; })},
        AcceptedCase{
            "short_value_may_start_with_dash", {"-s-x"}, With([](Values& v) { v.text = "-x"; })},
        AcceptedCase{"double_dash_alone", {"--"}, Defaults()},
        AcceptedCase{"integer_truncated", {"--size=2.9"}, With([](Values& v) { v.size = 2; })},
        AcceptedCase{"integer_exponent", {"--size=1e3"}, With([](Values& v) { v.size = 1000; })},
        AcceptedCase{
            "integer_negative_in_equals_form", {"--size=-5"}, With([](Values& v) { v.size = -5; })},
        AcceptedCase{"duration_zero", {"--interval=0"}, With([](Values& v) { v.interval = {}; })},
        AcceptedCase{"duration_compound", {"--interval", "1m30s"}, With([](Values& v) {
                       // One minute and thirty seconds add up to 60 + 30 = 90 seconds.
                       v.interval = Duration{90 * Duration::kSecond};
                     })}),
    [](const auto& info) { return info.param.name; });

// One argument list that must end the program. Help goes to err and the hidden option's text to
// out, so each case checks both, with an empty string where nothing may be written.
struct OutcomeCase {
  std::string name;
  std::vector<std::string> args;
  int status;
  std::string err;  // "HELP" stands for the help text
  std::string out;
};

void PrintTo(const OutcomeCase& c, std::ostream* os) { *os << c.name; }

class CliParserEnds : public CliParserFixture, public testing::WithParamInterface<OutcomeCase> {
 protected:
  void SetUp() override {
    // The base has to run first, since it registers the options that the cases use.
    CliParserFixture::SetUp();
    // Pins the terminal width to the 80 columns that the expectations pass to Help, whatever the
    // caller's environment says; the last argument overwrites an existing value.
    setenv("COLUMNS", "80", 1);
  }
};

TEST_P(CliParserEnds, ReportsAndExits) {
  const OutcomeCase& c = GetParam();
  Outcome outcome = Parse(c.args);
  EXPECT_TRUE(outcome.exit);
  EXPECT_EQ(outcome.status, c.status);
  // The marker is replaced only here because the help text needs the parser, which does not exist
  // yet when the case tables are built.
  EXPECT_EQ(outcome.err, c.err == "HELP" ? parser_.Help(80) : c.err);
  EXPECT_EQ(outcome.out, c.out == "HELP" ? parser_.Help(80) : c.out);
}

// Serves --bogus and --bogus=1 alike: the message names the flag without its value.
const std::string kUnknownBogus = ErrorLine("unknown long flag '--bogus'");
const std::string kBadSize = ErrorLine("invalid integer \"abc\": expected a decimal number");

// Messages name the smallest offending piece: -ox complains about -x, not the group. A separate
// word starting with a dash is not taken as a value, so --size -5 is refused although --size=-5 is
// accepted. A flag takes no value, so the true in --flag=true is reported as an unexpected
// positional. Repeats are counted per option, so -c with --config, or --flag with --no-flag, is a
// repeat.
INSTANTIATE_TEST_SUITE_P(
    Errors, CliParserEnds,
    testing::Values(
        OutcomeCase{"unknown_long", {"--bogus"}, 1, kUnknownBogus, ""},
        OutcomeCase{"unknown_long_with_value", {"--bogus=1"}, 1, kUnknownBogus, ""},
        OutcomeCase{"unknown_short", {"-x"}, 1, ErrorLine("unknown short flag '-x'"), ""},
        OutcomeCase{"unknown_short_in_group", {"-ox"}, 1, ErrorLine("unknown short flag '-x'"), ""},
        OutcomeCase{"negated_valued_option",
                    {"--no-config"},
                    1,
                    ErrorLine("unknown long flag '--no-config'"),
                    ""},
        OutcomeCase{
            "flag_value_is_positional", {"--flag=true"}, 1, ErrorLine("unexpected true"), ""},
        OutcomeCase{"positional", {"extra"}, 1, ErrorLine("unexpected extra"), ""},
        OutcomeCase{"after_double_dash_all_positional",
                    {"--", "--flag"},
                    1,
                    ErrorLine("unexpected --flag"),
                    ""},
        OutcomeCase{"lone_dash_positional", {"-"}, 1, ErrorLine("unexpected -"), ""},
        OutcomeCase{"value_missing_at_end",
                    {"--config"},
                    1,
                    ErrorLine("expected argument for flag '--config'"),
                    ""},
        OutcomeCase{"value_looks_like_option",
                    {"--size", "-5"},
                    1,
                    ErrorLine("expected argument for flag '--size'"),
                    ""},
        OutcomeCase{"short_value_missing",
                    {"-c", "-o"},
                    1,
                    ErrorLine("expected argument for flag '-c'"),
                    ""},
        OutcomeCase{"repeated_in_two_forms",
                    {"-c", "/a", "--config=/b"},
                    1,
                    ErrorLine("flag 'config' cannot be repeated"),
                    ""},
        OutcomeCase{"repeated_flag_negated",
                    {"--flag", "--no-flag"},
                    1,
                    ErrorLine("flag 'flag' cannot be repeated"),
                    ""},
        OutcomeCase{"bare_at", {"@"}, 1, ErrorLine("expected @ file to expand arguments from"), ""},
        OutcomeCase{"integer_not_a_number", {"--size=abc"}, 1, kBadSize, ""},
        OutcomeCase{"duration_without_unit",
                    {"--interval=5"},
                    1,
                    ErrorLine("time: missing unit in duration \"5\""),
                    ""}),
    [](const auto& info) { return info.param.name; });

// Reading errors come before help, help before conversion errors, hidden options before all.
INSTANTIATE_TEST_SUITE_P(
    Order, CliParserEnds,
    testing::Values(
        OutcomeCase{"help_long", {"--help"}, 0, "HELP", ""},
        OutcomeCase{"help_short", {"-h"}, 0, "HELP", ""},
        OutcomeCase{"help_grouped", {"-oh"}, 0, "HELP", ""},
        OutcomeCase{"help_beats_conversion_error", {"--help", "--size=abc"}, 0, "HELP", ""},
        OutcomeCase{"help_after_conversion_error", {"--size=abc", "-h"}, 0, "HELP", ""},
        OutcomeCase{"reading_error_beats_help", {"--help", "--bogus"}, 1, kUnknownBogus, ""},
        OutcomeCase{
            "positional_beats_help", {"extra", "--help"}, 1, ErrorLine("unexpected extra"), ""},
        OutcomeCase{"reading_error_beats_conversion_error",
                    {"--size=abc", "--bogus"},
                    1,
                    kUnknownBogus,
                    ""},
        OutcomeCase{"first_conversion_error_in_argument_order",
                    {"--size=abc", "--interval=5"},
                    1,
                    kBadSize,
                    ""},
        OutcomeCase{"hidden_beats_reading_error", {"--help-long", "--bogus"}, 0, "", "HELP"},
        OutcomeCase{"hidden_beats_help", {"--help", "--help-long"}, 0, "", "HELP"}),
    [](const auto& info) { return info.param.name; });

// The negated form is accepted but leaves the option off, so its action must not end the program.
TEST_F(CliParserFixture, NegatedHiddenOptionDoesNotRun) {
  Outcome outcome = Parse({"--no-help-man"});
  EXPECT_FALSE(outcome.exit) << outcome.out;
}

TEST_F(CliParserFixture, ApplicationNameIsLastPathElement) {
  // The name comes from the first element given here, replacing the one from SetUp; the list
  // passed to Parse has no program name in it.
  parser_.SetArguments({"/opt/x/other-name", "--bogus"});
  EXPECT_EQ(parser_.AppName(), "other-name");
  EXPECT_EQ(Parse({"--bogus"}).err, "other-name: error: unknown long flag '--bogus', try --help\n");
}

// Both parses share one parser and one set of fields. The second must count repeats afresh and put
// back defaults, so size goes from 7 to 100 and does not keep the earlier value.
TEST_F(CliParserFixture, ParseAgainResetsOptionsNotGiven) {
  ASSERT_FALSE(Parse({"--flag", "-s", "x", "--size=7"}).exit);
  ASSERT_FALSE(Parse({}).exit);
  EXPECT_FALSE(v_.flag);
  EXPECT_EQ(v_.text, "");
  EXPECT_EQ(v_.size, 100);
}

}  // namespace
}  // namespace cli
