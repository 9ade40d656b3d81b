// The help listing: a usage line and one row per visible option, wrapped to the output width.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/cli/option.h"

namespace cli {

// The usage line: "<app> [<flags>]".
std::string UsageLine(std::string_view app);

// The left column of an option's row: "-x, --name=PLACEHOLDER", or four spaces in place of the
// short letter when `indent_long` and the option has none.
std::string LeftColumn(const Option& option, bool indent_long);

// The options shown in listings (not hidden), in declaration order.
std::vector<const Option*> VisibleOptions(std::span<const Option> options);

// The whole help text for `width` columns.
std::string FormatHelp(std::string_view app, std::span<const Option> options, int width);

// Greedy word wrap of `text` into lines of at most `width` columns; a word longer than the
// width stands on a line of its own. Always at least one line.
std::vector<std::string> WrapWords(std::string_view text, int width);

// The width to format help for: COLUMNS when it is a whole number, else the column count of
// the terminal on standard error, else 80.
int OutputWidth();

}  // namespace cli
