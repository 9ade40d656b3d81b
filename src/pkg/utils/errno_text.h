// The operating system's text for an error number, in the form error messages embed it.
#pragma once

#include <string>

namespace utils {

// The system's text for error number `err`, starting in lower case
// ("no such file or directory").
std::string ErrnoText(long err);

}  // namespace utils
