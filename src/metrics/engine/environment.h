// The process environment as the engine client reads it, replaceable in tests.
#pragma once

#include <functional>
#include <string>

namespace metrics::engine {

// The value of a variable, or "" when it is unset.
using Environment = std::function<std::string(const char* name)>;

// Reads the process's own environment.
Environment ProcessEnvironment();

}  // namespace metrics::engine
