/*
 * Builds an error from errno, so call it before anything that may change errno.
 */
#include "pkg/utils/system_error.h"

#include <cerrno>
#include <cstring>

#include "pkg/utils/format.h"

namespace utils {

Error SystemError(std::string_view operation, std::string_view subject) {
  return Error(Sprintf("%s %s: %s", operation, subject, std::strerror(errno)));
}

}  // namespace utils
