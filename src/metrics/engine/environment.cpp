#include "metrics/engine/environment.h"

#include <cstdlib>

namespace metrics::engine {

Environment ProcessEnvironment() {
  return [](const char* name) {
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
  };
}

}  // namespace metrics::engine
