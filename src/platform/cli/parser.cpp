/*
 * Turns the process arguments into filled option targets and a decision whether to go on. The
 * built-in options are declared first, with targets inside the parser, and pass through the same
 * reading and storing as a package's own. A parse reads the arguments into option indexes and
 * texts, stores defaults, then given values, and only then looks at the built-in flags to choose
 * an outcome. Parsing itself writes nothing; the exiting variant writes the outcome's texts and
 * ends the process.
 */
#include "platform/cli/parser.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "pkg/utils/write_all.h"
#include "platform/cli/completion.h"
#include "platform/cli/help.h"
#include "platform/cli/man_page.h"
#include "platform/cli/reader.h"
#include "platform/cli/value.h"

namespace cli {
namespace {

// Shared by the declaration and the filter below, which must agree on the spelling.
constexpr char kCompletionBash[] = "completion-bash";

Outcome Exit(int status, std::string out, std::string err) {
  return Outcome{true, status, std::move(out), std::move(err)};
}

std::string BaseName(std::string_view path) {
  size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// The words under completion: the arguments without the completion request itself.
std::vector<std::string> CompletionArguments(std::span<const std::string> args) {
  std::vector<std::string> words;
  for (const std::string& arg : args) {
    if (arg != std::string("--") + kCompletionBash) words.push_back(arg);
  }
  return words;
}

}  // namespace

Parser::Parser() { DeclareBuiltins(); }

void Parser::DeclareBuiltins() {
  // The targets point into this object, so a copied parser would still write to the first one's
  // flags; hence copying is deleted.
  Add({.name = "help",
       .help = "Show context-sensitive help (also try --help-long and --help-man).",
       .target = &builtins_.help});
  Add({.name = "help-long",
       .help = "Generate long help.",
       .hidden = true,
       .target = &builtins_.help_long});
  Add({.name = "help-man",
       .help = "Generate a man page.",
       .hidden = true,
       .target = &builtins_.help_man});
  Add({.name = kCompletionBash,
       .help = "Output possible completions for the given args.",
       .hidden = true,
       .target = &builtins_.completion_bash});
  Add({.name = "completion-script-bash",
       .help = "Generate completion script for bash.",
       .hidden = true,
       .target = &builtins_.completion_script_bash});
  Add({.name = "completion-script-zsh",
       .help = "Generate completion script for ZSH.",
       .hidden = true,
       .target = &builtins_.completion_script_zsh});
}

void Parser::Add(Option option) { options_.push_back(std::move(option)); }

Option* Parser::Find(std::string_view name) {
  for (Option& option : options_) {
    if (option.name == name) return &option;
  }
  return nullptr;
}

void Parser::SetArguments(std::vector<std::string> argv) {
  // "/usr/bin/app" gives "app"; an empty argv gives an empty name and no arguments.
  app_ = argv.empty() ? std::string() : BaseName(argv.front());
  if (!argv.empty()) argv.erase(argv.begin());
  args_ = std::move(argv);
}

std::string Parser::Help(int width) const { return FormatHelp(app_, options_, width); }

Outcome Parser::Parse(std::span<const std::string> args) {
  Reading reading = ReadArguments(options_, args);
  // Runs parallel to options_, by the same index that the reader puts into each Given.
  std::vector<bool> given(options_.size(), false);
  std::vector<size_t> given_order;
  for (const Given& g : reading.given) {
    given[g.option] = true;
    given_order.push_back(g.option);
  }
  // Defaults go in before given values, so when two options share a target the given one wins.
  // This also turns off built-in flags left on by an earlier parse.
  utils::Error conversion = StoreDefaults(given);
  for (const Given& g : reading.given) {
    utils::Error error = StoreValue(options_[g.option], g.value);
    if (error && !conversion) conversion = error;
  }
  // Comes before the error checks because a completion request usually carries an unfinished line:
  // "--completion-bash --config" has a reading error, yet must still list words.
  if (const Option* hidden = FirstHiddenOn(given_order)) return RunHidden(*hidden, args);
  if (reading.error) return Failure(reading.error);
  // Help outranks a value that fails to convert, but not a reading error: "--help --bogus" reports
  // the unknown flag.
  if (builtins_.help) return Exit(0, "", Help(OutputWidth()));
  if (conversion) return Failure(conversion);
  return Outcome{};
}

utils::Error Parser::StoreDefaults(const std::vector<bool>& given) {
  utils::Error first;
  for (size_t i = 0; i < options_.size(); ++i) {
    // A given option's default is not even converted, so a bad default causes no error there.
    if (given[i]) continue;
    utils::Error error = StoreDefault(options_[i]);
    // The loop goes on after a failure so the remaining targets still get their defaults; the
    // first error is the one returned.
    if (error && !first) first = error;
  }
  return first;
}

const Option* Parser::FirstHiddenOn(const std::vector<size_t>& given_order) const {
  for (size_t index : given_order) {
    const Option& option = options_[index];
    // Reads the stored value, not mere presence, so "--no-help-man" does not count. Values must
    // therefore be stored before this call.
    if (option.hidden && IsFlag(option) && *std::get<bool*>(option.target)) return &option;
  }
  return nullptr;
}

Outcome Parser::RunHidden(const Option& option, std::span<const std::string> args) const {
  // The option is recognised by the address of its target rather than by its name.
  const bool* flag = std::get<bool*>(option.target);
  if (flag == &builtins_.help_long) return Exit(0, Help(OutputWidth()), "");
  if (flag == &builtins_.help_man) return Exit(0, FormatManPage(app_, options_), "");
  if (flag == &builtins_.completion_bash) {
    return Exit(0, CompletionWords(options_, CompletionArguments(args)), "");
  }
  if (flag == &builtins_.completion_script_bash) return Exit(0, BashCompletionScript(app_), "");
  return Exit(0, ZshCompletionScript(app_), "");
}

Outcome Parser::Failure(const utils::Error& error) const {
  return Exit(1, "", app_ + ": error: " + error.message() + ", try --help\n");
}

void Parser::ParseOrExit() {
  Outcome outcome = Parse(args_);
  if (!outcome.exit) return;
  // Text still in the stdio buffers must go out first: the writes below bypass them, and _Exit
  // does not flush them.
  std::fflush(stdout);
  std::fflush(stderr);
  // Nothing is left to tell a failure to: the process ends right after.
  utils::WriteAll(STDOUT_FILENO, outcome.out, "/dev/stdout");
  utils::WriteAll(STDERR_FILENO, outcome.err, "/dev/stderr");
  // Skips atexit handlers and static destructors.
  std::_Exit(outcome.status);
}

}  // namespace cli
