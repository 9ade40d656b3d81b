// Whole-file writes and standard-stream capture for the logger tests (temporary directories and
// whole-file reads come from support/process.h).
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "support/process.h"

namespace logger_test {

inline void WriteFile(const std::string& path, const std::string& content) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

inline bool Exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

// Sends a standard stream (fd 1 or 2) to a temporary file until Take() or destruction.
class StreamCapture {
 public:
  explicit StreamCapture(int fd) : fd_(fd), file_(dir_.File("stream")) {
    saved_ = ::dup(fd_);
    int out = ::open(file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(out, fd_);
    ::close(out);
  }
  ~StreamCapture() { Restore(); }
  StreamCapture(const StreamCapture&) = delete;
  StreamCapture& operator=(const StreamCapture&) = delete;

  // Restores the stream and returns what was written to it.
  std::string Take() {
    Restore();
    return testing_support::ReadFile(file_);
  }

 private:
  void Restore() {
    if (saved_ < 0) return;
    ::dup2(saved_, fd_);
    ::close(saved_);
    saved_ = -1;
  }

  int fd_;
  testing_support::TempDir dir_;
  std::string file_;
  int saved_ = -1;
};

}  // namespace logger_test
