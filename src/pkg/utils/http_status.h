#pragma once

#include <string_view>

namespace utils {

// The standard reason phrase of an HTTP status code ("Not Found"), or "" for a code without one.
std::string_view StatusText(int status);

}  // namespace utils
