// Shell completion: the completion listing and the scripts that call it.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "platform/cli/option.h"

namespace cli {

// The words that may complete the last of `words` (the arguments typed so far, the last being
// the one under completion), one per line: the visible long options when it is empty or begins
// with "-", nothing when the word before it is an option waiting for its value.
std::string CompletionWords(std::span<const Option> options, std::span<const std::string> words);

// A bash script that completes `app` by calling it with --completion-bash.
std::string BashCompletionScript(std::string_view app);

// The bash script preceded by the lines that load zsh's completion and bash compatibility.
std::string ZshCompletionScript(std::string_view app);

}  // namespace cli
