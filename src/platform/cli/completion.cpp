/*
 * Lists the options that fit a half-typed command line and writes the shell scripts that ask for
 * that list. The script runs the program with --completion-bash and the words typed so far, and
 * compgen filters the answer against the current word.
 */
#include "platform/cli/completion.h"

#include "pkg/utils/ascii.h"
#include "platform/cli/help.h"

namespace cli {
namespace {

// True when `word` names an option that takes its value from the next argument.
bool AwaitsValue(std::span<const Option> options, std::string_view word) {
  for (const Option& option : options) {
    if (!TakesValue(option)) continue;
    if (word == "--" + option.name) return true;
    // The braces build a two-character string such as "-p".
    if (option.short_letter != 0 && word == std::string{'-', option.short_letter}) return true;
  }
  return false;
}

// The app name as a shell function name.
std::string FunctionName(std::string_view app) {
  // Characters a function name might not allow become "_": "my-app" gives
  // "_my_app_bash_autocomplete".
  std::string name = "_";
  for (char c : app) {
    name += utils::IsAlnumAscii(c) ? c : '_';
  }
  return name + "_bash_autocomplete";
}

}  // namespace

std::string CompletionWords(std::span<const Option> options, std::span<const std::string> words) {
  std::string last = words.empty() ? "" : words.back();
  // An empty listing leaves COMPREPLY empty, and "-o default" in the script then lets the shell
  // offer file names.
  if (words.size() >= 2 && AwaitsValue(options, words[words.size() - 2])) return "";
  if (!last.empty() && last[0] != '-') return "";
  std::string listing;
  for (const Option* option : VisibleOptions(options)) {
    std::string word = "--" + option->name;
    // Every long option starts with an empty word, "-" or "--"; a short form such as "-p" matches
    // none.
    if (word.starts_with(last)) listing += word + "\n";
  }
  return listing;
}

std::string BashCompletionScript(std::string_view app) {
  std::string function = FunctionName(app);
  std::string name(app);
  // The slice starts at 1 to leave out the program's name and takes COMP_CWORD words, so the word
  // under the cursor comes last, as CompletionWords expects.
  return function +
         "() {\n"
         "    local cur opts\n"
         "    COMPREPLY=()\n"
         "    cur=\"${COMP_WORDS[COMP_CWORD]}\"\n"
         "    opts=$(\"${COMP_WORDS[0]}\" --completion-bash \"${COMP_WORDS[@]:1:COMP_CWORD}\" "
         "2>/dev/null)\n"
         "    COMPREPLY=( $(compgen -W \"${opts}\" -- \"${cur}\") )\n"
         "    return 0\n"
         "}\n"
         "complete -F " +
         function + " -o default " + name + "\n";
}

std::string ZshCompletionScript(std::string_view app) {
  // The bash script calls complete, which zsh has only after bashcompinit, so these lines must
  // come first.
  return "#compdef " + std::string(app) +
         "\n"
         "autoload -U compinit && compinit\n"
         "autoload -U bashcompinit && bashcompinit\n"
         "\n" +
         BashCompletionScript(app);
}

}  // namespace cli
