// The command line of the real program: help, errors, exit statuses, hidden options and the
// scrape URI check, observed on its standard streams.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "pkg/utils/format.h"
#include "support/golden.h"
#include "support/http_client.h"
#include "support/listening_ports.h"
#include "support/process.h"

namespace {

using namespace std::chrono_literals;
using testing_support::ChildProcess;
using testing_support::ProcessSpec;
using testing_support::TempDir;

const std::string kVersionLine = "level=info msg=\"brinewatch version: 1.0.0\\n\"\n";

// The help listing as the program prints it at 80, 60 and 200 columns.
constexpr char kHelp80[] = "cli/help-80.txt";
constexpr char kHelp60[] = "cli/help-60.txt";
constexpr char kHelp200[] = "cli/help-200.txt";

std::string ErrorLine(const std::string& message) {
  return utils::Sprintf("brinewatch: error: %s, try --help\n", message);
}

struct Ran {
  std::optional<int> status;  // none: still running at the time-out, then killed
  std::string out;
  std::string err;
};

// Runs `argv` to its end (killed after ten seconds) and collects its output.
Ran RunToEnd(ProcessSpec spec) {
  ChildProcess process(spec);
  std::optional<int> status = process.Wait(10s);
  if (!status) {
    process.Signal(SIGKILL);
    process.Wait(5s);
  }
  return {status, process.Stdout(), process.Stderr()};
}

class CliBinary : public testing::Test {
 protected:
  // The program with `args`, COLUMNS set to `columns` (unset when null), and an engine address
  // nobody serves.
  ProcessSpec Program(std::vector<std::string> args, const char* columns = "80") const {
    ProcessSpec spec;
    spec.argv = {testing_support::ProgramPath()};
    spec.argv.insert(spec.argv.end(), args.begin(), args.end());
    spec.env = {{"DOCKER_HOST", "unix://" + dir_.File("no-engine.sock")}};
    spec.unset_env = {"DOCKER_API_VERSION", "DOCKER_CERT_PATH"};
    if (columns == nullptr) {
      spec.unset_env.push_back("COLUMNS");
    } else {
      spec.env.emplace_back("COLUMNS", columns);
    }
    return spec;
  }

  Ran Run(std::vector<std::string> args, const char* columns = "80") const {
    return RunToEnd(Program(std::move(args), columns));
  }

  std::string Write(const std::string& name, const std::string& contents) const {
    dir_.Write(name, contents);
    return dir_.File(name);
  }

  // A configuration that keeps a started process on loopback, on a port the system chooses,
  // and its log in the directory.
  std::string HermeticConfig() const {
    return Write("config.yaml",
                 utils::Sprintf("log:\n  log_path: %s\naddress: 127.0.0.1\nport: 0\n",
                                dir_.File("brinewatch.log")));
  }

  TempDir dir_;
};

struct EndCase {
  std::string name;
  std::vector<std::string> args;
  int status;
  std::string err;       // after the version line
  std::string golden{};  // instead of `err`: the golden file it matches
};

// `err` starts with the version line and the rest matches golden file `golden`.
testing::AssertionResult VersionThenGolden(const std::string& err, const std::string& golden) {
  if (!err.starts_with(kVersionLine)) {
    return testing::AssertionFailure() << "no version line first: " << err;
  }
  return testing_support::MatchesGolden(golden, err.substr(kVersionLine.size()));
}

void PrintTo(const EndCase& c, std::ostream* os) { *os << c.name; }

class CliBinaryEnds : public CliBinary, public testing::WithParamInterface<EndCase> {};

TEST_P(CliBinaryEnds, StandardErrorAndStatus) {
  Ran result = Run(GetParam().args);
  EXPECT_EQ(result.status, GetParam().status);
  if (GetParam().golden.empty()) {
    EXPECT_EQ(result.err, kVersionLine + GetParam().err);
  } else {
    EXPECT_TRUE(VersionThenGolden(result.err, GetParam().golden));
  }
  EXPECT_EQ(result.out, "");
}

INSTANTIATE_TEST_SUITE_P(
    Table, CliBinaryEnds,
    testing::Values(
        EndCase{"help_long_form", {"--help"}, 0, "", kHelp80},
        EndCase{"help_short_form", {"-h"}, 0, "", kHelp80},
        EndCase{"help_beats_bad_value", {"--help", "--rate_limit_size=abc"}, 0, "", kHelp80},
        EndCase{"unknown_option_beats_help",
                {"--help", "--bogus"},
                1,
                ErrorLine("unknown long flag '--bogus'")},
        EndCase{"flag_with_value", {"--insecure=true"}, 1, ErrorLine("unexpected true")},
        EndCase{"negated_text_option",
                {"--no-config"},
                1,
                ErrorLine("unknown long flag '--no-config'")},
        EndCase{"unknown_short", {"-x"}, 1, ErrorLine("unknown short flag '-x'")},
        EndCase{"repeated",
                {"-c", "/tmp/a.yaml", "--config=/tmp/b.yaml"},
                1,
                ErrorLine("flag 'config' cannot be repeated")},
        EndCase{"integer_not_a_number",
                {"--rate_limit_size=abc"},
                1,
                ErrorLine("invalid integer \"abc\": expected a decimal number")},
        EndCase{"integer_out_of_range",
                {"--rate_limit_size=1e19"},
                1,
                ErrorLine("integer \"1e19\" is out of range for a signed 64-bit value")},
        EndCase{"integer_not_finite",
                {"--rate_limit_size=NaN"},
                1,
                ErrorLine("integer \"NaN\" is not a finite number")},
        EndCase{"negative_value_as_next_argument",
                {"--rate_limit_size", "-5"},
                1,
                ErrorLine("expected argument for flag '--rate_limit_size'")},
        EndCase{"value_missing", {"-s"}, 1, ErrorLine("expected argument for flag '-s'")},
        EndCase{"duration_without_unit",
                {"--rate_limit_interval=5"},
                1,
                ErrorLine("time: missing unit in duration \"5\"")},
        EndCase{"positional", {"extra"}, 1, ErrorLine("unexpected extra")},
        EndCase{"positional_after_double_dash", {"--", "-h"}, 1, ErrorLine("unexpected -h")},
        EndCase{"bare_at", {"@"}, 1, ErrorLine("expected @ file to expand arguments from")}),
    [](const auto& info) { return info.param.name; });

TEST_F(CliBinary, HelpWrapsAtColumnsGolden) {
  EXPECT_TRUE(VersionThenGolden(Run({"-h"}, "60").err, kHelp60));
  EXPECT_TRUE(VersionThenGolden(Run({"-h"}, "200").err, kHelp200));
  // Not a whole number: the terminal width, and without a terminal 80.
  EXPECT_TRUE(VersionThenGolden(Run({"-h"}, "wide").err, kHelp80));
  EXPECT_TRUE(VersionThenGolden(Run({"-h"}, nullptr).err, kHelp80));
}

TEST_F(CliBinary, HelpReadsNoConfigurationAndOpensNoLog) {
  Ran result = Run({"-h", "-c", HermeticConfig()});
  EXPECT_EQ(result.status, 0);
  EXPECT_TRUE(VersionThenGolden(result.err, kHelp80));
  EXPECT_FALSE(std::filesystem::exists(dir_.File("brinewatch.log")));
}

TEST_F(CliBinary, ErrorNamesTheProgramAsStarted) {
  std::filesystem::create_symlink(testing_support::ProgramPath(), dir_.File("other-exporter"));
  ProcessSpec spec = Program({"--bogus"});
  spec.argv[0] = dir_.File("other-exporter");
  Ran result = RunToEnd(spec);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err,
            kVersionLine + "other-exporter: error: unknown long flag '--bogus', try --help\n");
}

TEST_F(CliBinary, ArgumentFile) {
  std::string args = Write("args", "# rate limiting\n--use_ratelimit\n--rate_limit_size\nabc\n");
  Ran result = Run({"@" + args});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err,
            kVersionLine + ErrorLine("invalid integer \"abc\": expected a decimal number"));

  std::string missing = dir_.File("missing");
  result = Run({"@" + missing});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(
      result.err,
      kVersionLine + ErrorLine(utils::Sprintf(
                         "failed to open arguments file %q: No such file or directory", missing)));
}

TEST_F(CliBinary, HiddenOptionsWriteToStandardOutputGolden) {
  Ran long_help = Run({"--help-long"});
  EXPECT_EQ(long_help.status, 0);
  EXPECT_TRUE(testing_support::MatchesGolden(kHelp80, long_help.out));
  EXPECT_EQ(long_help.err, kVersionLine);

  Ran words = Run({"--completion-bash", "--rate"});
  EXPECT_EQ(words.status, 0);
  EXPECT_EQ(words.out, "--rate_limit_interval\n--rate_limit_size\n");

  Ran bash = Run({"--completion-script-bash"});
  Ran zsh = Run({"--completion-script-zsh"});
  EXPECT_EQ(bash.status, 0);
  EXPECT_EQ(zsh.status, 0);
  EXPECT_TRUE(testing_support::MatchesGolden("cli/completion.bash", bash.out));
  EXPECT_TRUE(testing_support::MatchesGolden("cli/completion.zsh", zsh.out));
  EXPECT_NE(bash.out.find("complete -F "), std::string::npos);
  EXPECT_EQ(zsh.out.rfind("#compdef brinewatch\n", 0), 0u);
  EXPECT_NE(zsh.out.find("bashcompinit\n"), std::string::npos);
  EXPECT_NE(zsh.out.find(bash.out), std::string::npos);
  // The help request hides nothing of these: none of them is listed.
  EXPECT_EQ(long_help.out.find("completion"), std::string::npos);
}

// The completion script completes the program's options in a real bash.
TEST_F(CliBinary, BashCompletionScriptCompletes) {
  std::string script = Write("completion.bash", Run({"--completion-script-bash"}).out);
  auto complete = [&](const std::string& words, int cword) {
    ProcessSpec spec;
    spec.argv = {
        "/bin/bash", "--norc", "--noprofile", "-c",
        utils::Sprintf("source %s; COMP_WORDS=(%s %s); COMP_CWORD=%d; "
                       "_brinewatch_bash_autocomplete; printf '%%s\\n' \"${COMPREPLY[@]}\"",
                       script, testing_support::ProgramPath(), words, cword)};
    Ran result = RunToEnd(spec);
    EXPECT_EQ(result.status, 0) << result.err;
    return result.out;
  };
  EXPECT_EQ(complete("--con", 1), "--config\n");
  EXPECT_EQ(complete("--use_ratelimit --rate_limit_s", 2), "--rate_limit_size\n");
  EXPECT_EQ(complete("--help-", 1), "\n");  // hidden options are not offered
  EXPECT_EQ(complete("'' ", 1),
            "--help\n--scrape_uri\n--insecure\n--config\n--rate_limit_interval\n"
            "--rate_limit_size\n--use_ratelimit\n");
  EXPECT_EQ(complete("--config ''", 2), "\n");  // left to the shell's file names
}

// The manual page renders with man, without warnings, and lists every option with its help.
TEST_F(CliBinary, ManualPageRendersGolden) {
  Ran page = Run({"--help-man"});
  ASSERT_EQ(page.status, 0);
  EXPECT_TRUE(testing_support::MatchesGolden("cli/brinewatch.1", page.out));
  if (::access("/usr/bin/man", X_OK) != 0) GTEST_SKIP() << "man is not installed";
  std::string file = Write("brinewatch.1", page.out);
  ProcessSpec spec;
  spec.argv = {"/usr/bin/man", "--warnings", "-l", file};
  spec.env = {{"MANPAGER", "cat"}, {"PAGER", "cat"}, {"MANWIDTH", "200"}, {"LC_ALL", "C"}};
  spec.unset_env = {"MAN_KEEP_FORMATTING"};
  Ran rendered = RunToEnd(spec);
  EXPECT_EQ(rendered.status, 0);
  EXPECT_EQ(rendered.err, "");
  for (const char* text :
       {"NAME", "brinewatch", "SYNOPSIS", "brinewatch [<flags>]", "OPTIONS", "-h, --help",
        "Show context-sensitive help (also try --help-long and --help-man).",
        "-s, --scrape_uri=SCRAPE_URI", "Scrape URI", "--insecure",
        "Ignore server certificate if using https, Default: false.",
        "-c, --config=\"/etc/tarn-exporter/brinewatch-exporter.yaml\"", "Configuration file",
        "--rate_limit_interval=1s", "rate limit interval", "--rate_limit_size=100",
        "rate limit size", "--use_ratelimit", "use rate limit"}) {
    EXPECT_NE(rendered.out.find(text), std::string::npos) << text << "\n" << rendered.out;
  }
  EXPECT_EQ(rendered.out.find("completion"), std::string::npos);
}

// Past the parse: the process goes on serving, so these run it with a hermetic configuration
// until it listens, then stop it.
struct ServingCase {
  std::string name;
  std::vector<std::string> args;
  std::string warnings;  // the lines right after the version line
  bool overrides;        // the settings step takes the scrape URI from the command line
};

void PrintTo(const ServingCase& c, std::ostream* os) { *os << c.name; }

class CliBinaryServing : public CliBinary, public testing::WithParamInterface<ServingCase> {};

const std::string kInvalidTcp =
    "level=warning msg=\"Invalid scrape uri: unsupported scheme: tcp\"\n"
    "level=warning msg=\"Use default scrape uri: \"\n";
const std::string kInsecure =
    "level=warning msg=\"Insecure mode enabled, this is not recommended for production use.\"\n";

TEST_P(CliBinaryServing, WarnsAfterTheParse) {
  std::vector<std::string> args = {"--config", HermeticConfig()};
  args.insert(args.end(), GetParam().args.begin(), GetParam().args.end());
  ChildProcess process(Program(args));
  // Serving means set-up has ended, the override step included; the announcement on standard
  // output comes before that step.
  const auto port = testing_support::WaitForListeningPort(process.pid(), 10s);
  ASSERT_TRUE(port && testing_support::WaitForHealthz(*port)) << process.Stderr();
  process.Signal(SIGTERM);
  EXPECT_TRUE(process.Wait(10s).has_value());

  std::string err = process.Stderr();
  EXPECT_EQ(err.rfind(kVersionLine + GetParam().warnings, 0), 0u) << err;
  EXPECT_EQ(err.find("level=warning", kVersionLine.size() + GetParam().warnings.size()),
            std::string::npos)
      << err;
  std::string log = testing_support::ReadFile(dir_.File("brinewatch.log"));
  EXPECT_EQ(log.find("Using command-line parameters to override configuration parameters") !=
                std::string::npos,
            GetParam().overrides)
      << log;
}

INSTANTIATE_TEST_SUITE_P(
    Table, CliBinaryServing,
    testing::Values(
        ServingCase{"unsupported_scheme_falls_back_to_empty",
                    {"-s", "tcp://127.0.0.1:2375"},
                    kInvalidTcp,
                    false},
        ServingCase{"malformed_uri_names_the_parser_error",
                    {"--scrape_uri=127.0.0.1:2375"},
                    "level=warning msg=\"Invalid scrape uri: invalid URI format: parse "
                    "\\\"127.0.0.1:2375\\\": invalid URI for request\"\n"
                    "level=warning msg=\"Use default scrape uri: \"\n",
                    false},
        ServingCase{"upper_case_scheme_passes", {"--scrape_uri=HTTP://127.0.0.1:2375"}, "", true},
        ServingCase{"insecure", {"--insecure"}, kInsecure, false},
        ServingCase{"check_before_insecure",
                    {"--insecure", "-s", "tcp://127.0.0.1:2375"},
                    kInvalidTcp + kInsecure,
                    false},
        ServingCase{"negated_insecure_warns_nothing", {"--no-insecure"}, "", false}),
    [](const auto& info) { return info.param.name; });

}  // namespace
