/*
 * Asks stat, so a dangling symbolic link counts as absent.
 */
#include "pkg/utils/file_exists.h"

#include <sys/stat.h>

namespace utils {

bool FileExists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

}  // namespace utils
