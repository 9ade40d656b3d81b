// The byte sink behind the log file: one live file at a path, rotated before a line is written
// once it has grown past a size limit or become older than an age limit, with up to four older
// siblings "<path>.1" (newest) to "<path>.4" (oldest) kept beside it.
//
// Not thread-safe: the process-wide logger serialises every Write under its own lock.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "pkg/logger/file_system.h"
#include "pkg/utils/duration.h"
#include "pkg/utils/result.h"
#include "pkg/utils/write_all.h"

namespace logger {

class FileRotator {
 public:
  using Clock = std::chrono::system_clock;
  // Where "now" comes from; tests replace it to age the live file without waiting.
  using NowFunction = Clock::time_point (*)();

  // Creates the directory of `path` (with parents, 0755) when it is missing; opens nothing.
  // `fs` must outlive the rotator.
  FileRotator(std::string path, int64_t maxSize, utils::Duration maxAge,
              NowFunction now = &Clock::now, const FileSystem& fs = SystemFileSystem());
  ~FileRotator();
  FileRotator(const FileRotator&) = delete;
  FileRotator& operator=(const FileRotator&) = delete;

  // Writes one whole line, opening the live file first and rotating before the write when due.
  utils::WriteResult Write(std::string_view bytes);
  // Closes the live file if one is held.
  utils::Error Close();

  // The name of sibling `i`: "<path>.<i>".
  std::string getLogPath(int i) const;

 private:
  utils::Error setupCurrent();
  bool shouldRotate() const;
  utils::Error rotate();
  utils::Error shiftSiblings() const;
  utils::Error createCurrent();
  void hold(int fd, int64_t file_size, Clock::time_point start);

  // Touched only by Write and Close, which the process-wide logger calls under its lock.
  std::string basePath;
  int64_t maxSize;
  utils::Duration maxAge;
  int current = -1;  // the live file's descriptor, -1 when none is held
  int64_t size = 0;
  Clock::time_point startTime;
  int keepFiles = 5;
  NowFunction now_;
  const FileSystem* fs_;
};

// A rotator that is never closed by the program: set-up hands it to the logger for good.
std::unique_ptr<FileRotator> NewFileRotator(std::string path, int64_t maxSize,
                                            utils::Duration maxAge);

}  // namespace logger
