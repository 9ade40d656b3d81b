// Writing a whole buffer to a file descriptor, as one write call unless the system takes less.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string_view>

#include "pkg/utils/result.h"

namespace utils {

// The outcome of one write: the bytes taken and, on failure, why.
struct WriteResult {
  size_t count = 0;
  Error error;
};

// A write call with the signature of the system's.
using WriteFunction = ssize_t (*)(int fd, const void* bytes, size_t count);

// Writes all of `bytes` to `fd`, continuing after a short write or an interruption. A failure
// reads "write <name>: <reason>".
WriteResult WriteAll(int fd, std::string_view bytes, std::string_view name);
// The same through `write` in place of the system's call.
WriteResult WriteAll(int fd, std::string_view bytes, std::string_view name, WriteFunction write);

}  // namespace utils
