// The manual page in troff (man macro) form.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "platform/cli/option.h"

namespace cli {

// A section-1 page: NAME, SYNOPSIS and OPTIONS with each visible option and its help.
std::string FormatManPage(std::string_view app, std::span<const Option> options);

}  // namespace cli
