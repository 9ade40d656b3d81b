// Reading the command-line arguments into the options they give, without converting values.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "pkg/utils/result.h"
#include "platform/cli/option.h"

namespace cli {

// One option as given on the command line.
struct Given {
  size_t option = 0;  // index into the declared options
  std::string value;  // the value text; "true" or "false" for a flag
};

struct Reading {
  std::vector<Given> given;  // in argument order, up to the first error
  utils::Error error;        // the first error met; reading stops there
};

// Reads `args` (the arguments after the program path) against the declared options:
// --name=value, --name value, -xVALUE, -x VALUE, grouped short flags, --no-flag, "--" ending the
// options, "@file" argument files. The program takes no positional arguments. Each option may
// be given once.
Reading ReadArguments(std::span<const Option> options, std::span<const std::string> args);

}  // namespace cli
