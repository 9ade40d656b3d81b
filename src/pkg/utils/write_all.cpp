/*
 * Loops over write until the buffer is taken or a call fails, with result.count as both the
 * progress and the offset of the next call.
 */
#include "pkg/utils/write_all.h"

#include <unistd.h>

#include <cerrno>

#include "pkg/utils/system_error.h"

namespace utils {

WriteResult WriteAll(int fd, std::string_view bytes, std::string_view name) {
  return WriteAll(fd, bytes, name, &::write);
}

WriteResult WriteAll(int fd, std::string_view bytes, std::string_view name, WriteFunction write) {
  WriteResult result;
  while (result.count < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + result.count, bytes.size() - result.count);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A call that takes nothing sets no errno, and SystemError reads errno for its reason.
      if (n == 0) errno = EIO;
      result.error = SystemError("write", name);
      return result;
    }
    result.count += static_cast<size_t>(n);
  }
  return result;
}

}  // namespace utils
