#include "metrics/environment.h"

#include <cstdlib>

namespace metrics {

Environment ProcessEnvironment() {
  return [](const char* name) {
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
  };
}

}  // namespace metrics
