#pragma once

#include <string>

namespace utils {

// True when the status of the path can be read; any failure counts as absent.
bool FileExists(const std::string& path);

}  // namespace utils
