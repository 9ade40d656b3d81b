// The file-system calls of the rotating log file, as a table of plain functions. The program
// uses the system's own; tests put in functions that make a chosen call fail, so that every
// error path of the rotator runs.
#pragma once

#include <sys/types.h>

#include <cstddef>

namespace logger {

struct FileSystem {
  int (*open)(const char* path, int flags, mode_t mode);
  ssize_t (*write)(int fd, const void* bytes, size_t count);
  int (*rename)(const char* from, const char* to);
  int (*remove)(const char* path);
  int (*mkdir)(const char* path, mode_t mode);
};

// The calls of the operating system.
const FileSystem& SystemFileSystem();

}  // namespace logger
