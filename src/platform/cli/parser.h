// The command-line parser. Packages declare their options into it, each with a target in a value
// of their own; one parse fills the targets.
//
//   cli::Parser parser;
//   parser.Add({.name = "config", .short_letter = 'c', .help = "Configuration file",
//               .default_text = "/etc/x.yaml", .target = &options.config_path});
//   ...
//   parser.ParseOrExit();
//
// The parser declares `help` and the hidden options help-long, help-man, completion-bash,
// completion-script-bash and completion-script-zsh itself.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/utils/result.h"
#include "platform/cli/option.h"

namespace cli {

// What the process does after a parse.
struct Outcome {
  bool exit = false;  // end the process at once with `status`
  int status = 0;
  std::string out;  // for standard output
  std::string err;  // for standard error
};

class Parser {
 public:
  Parser();
  Parser(const Parser&) = delete;
  Parser& operator=(const Parser&) = delete;

  // Declares an option; names and short letters must be unique.
  void Add(Option option);
  // The declared option named `name`, or null. Valid until the next Add.
  Option* Find(std::string_view name);
  const std::vector<Option>& Options() const { return options_; }

  // The process arguments, the program path first; the application name is its last element.
  void SetArguments(std::vector<std::string> argv);
  const std::string& AppName() const { return app_; }

  // Parses `args` (the arguments after the program path) into the options' targets: every
  // option not given gets its default. Tells whether the process must end, and with what.
  Outcome Parse(std::span<const std::string> args);

  // Parses the arguments given to SetArguments; when the outcome ends the process, writes its
  // texts and exits at once with its status.
  void ParseOrExit();

  // The help text for `width` columns.
  std::string Help(int width) const;

 private:
  struct Builtins {
    bool help = false;
    bool help_long = false;
    bool help_man = false;
    bool completion_bash = false;
    bool completion_script_bash = false;
    bool completion_script_zsh = false;
  };

  void DeclareBuiltins();
  utils::Error StoreDefaults(const std::vector<bool>& given);
  const Option* FirstHiddenOn(const std::vector<size_t>& given_order) const;
  Outcome RunHidden(const Option& option, std::span<const std::string> args) const;
  Outcome Failure(const utils::Error& error) const;

  std::vector<Option> options_;
  std::string app_;
  std::vector<std::string> args_;  // after the program path
  Builtins builtins_;
};

}  // namespace cli
