/*
 * Points the table at the system's own calls; open needs a lambda because ::open is variadic and
 * its address does not fit the three-argument pointer type.
 */
#include "pkg/logger/file_system.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

namespace logger {

const FileSystem& SystemFileSystem() {
  static constexpr FileSystem kSystem{
      .open = [](const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); },
      .write = &::write,
      .rename = &::rename,
      .remove = &::remove,
      .mkdir = &::mkdir,
  };
  return kSystem;
}

}  // namespace logger
