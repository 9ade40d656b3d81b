// Argument files: "@path" on the command line stands for the lines of the file at path.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "pkg/utils/result.h"

namespace cli {

// The arguments held by the file at `path`, one per line. Lines beginning with "#" are
// comments and skipped; empty lines stay as empty arguments. A final line end adds no argument.
utils::Result<std::vector<std::string>> ReadArgumentsFile(const std::string& path);

// Splits file contents into arguments by the rules of ReadArgumentsFile.
std::vector<std::string> SplitArgumentLines(std::string_view contents);

}  // namespace cli
