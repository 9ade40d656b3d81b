// The error of a failed system call, with the system's own text for errno.
#pragma once

#include <string_view>

#include "pkg/utils/result.h"

namespace utils {

// "<operation> <subject>: <reason>", the reason the system's text for the current errno as it
// is ("No such file or directory").
Error SystemError(std::string_view operation, std::string_view subject);

}  // namespace utils
