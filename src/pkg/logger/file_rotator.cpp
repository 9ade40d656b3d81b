#include "pkg/logger/file_rotator.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "pkg/utils/file_exists.h"
#include "pkg/utils/format.h"
#include "pkg/utils/system_error.h"

namespace logger {
namespace {

constexpr mode_t kDirectoryMode = 0755;
constexpr mode_t kFileMode = 0666;

std::string DirectoryOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// mkdir -p with 0755 for every missing component. Failures are left for the first open to
// report.
void CreateDirectories(const std::string& dir, const FileSystem& fs) {
  for (size_t slash = dir.find('/', 1);; slash = dir.find('/', slash + 1)) {
    std::string prefix = dir.substr(0, slash);
    if (fs.mkdir(prefix.c_str(), kDirectoryMode) != 0 && errno != EEXIST) return;
    if (slash == std::string::npos) return;
  }
}

void EnsureDirectory(const std::string& path, const FileSystem& fs) {
  std::string dir = DirectoryOf(path);
  struct stat st;
  if (::stat(dir.c_str(), &st) != 0 && errno == ENOENT) CreateDirectories(dir, fs);
}

FileRotator::Clock::time_point ModificationTime(const struct stat& st) {
  auto since_epoch =
      std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec);
  return FileRotator::Clock::time_point(
      std::chrono::duration_cast<FileRotator::Clock::duration>(since_epoch));
}

}  // namespace

FileRotator::FileRotator(std::string path, int64_t max_size, utils::Duration max_age,
                         NowFunction now, const FileSystem& fs)
    : basePath(std::move(path)), maxSize(max_size), maxAge(max_age), now_(now), fs_(&fs) {
  EnsureDirectory(basePath, *fs_);
}

FileRotator::~FileRotator() { Close(); }

std::unique_ptr<FileRotator> NewFileRotator(std::string path, int64_t maxSize,
                                            utils::Duration maxAge) {
  return std::make_unique<FileRotator>(std::move(path), maxSize, maxAge);
}

std::string FileRotator::getLogPath(int i) const { return utils::Sprintf("%s.%d", basePath, i); }

utils::WriteResult FileRotator::Write(std::string_view bytes) {
  if (utils::Error err = setupCurrent()) return {0, err};
  if (shouldRotate()) {
    if (utils::Error err = rotate()) return {0, err};
  }
  utils::WriteResult result = utils::WriteAll(current, bytes, basePath, fs_->write);
  if (!result.error) size += static_cast<int64_t>(result.count);
  return result;
}

utils::Error FileRotator::Close() {
  if (current < 0) return {};
  int fd = current;
  current = -1;
  if (::close(fd) != 0) return utils::SystemError("close", basePath);
  return {};
}

void FileRotator::hold(int fd, int64_t file_size, Clock::time_point start) {
  current = fd;
  size = file_size;
  startTime = start;
}

utils::Error FileRotator::createCurrent() {
  int fd = fs_->open(basePath.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, kFileMode);
  if (fd < 0) return utils::SystemError("open", basePath);
  hold(fd, 0, now_());
  return {};
}

utils::Error FileRotator::setupCurrent() {
  if (current >= 0) return {};
  struct stat st;
  if (::stat(basePath.c_str(), &st) != 0) {
    if (errno == ENOENT) return createCurrent();
    return utils::SystemError("stat", basePath);
  }
  int fd = fs_->open(basePath.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC, 0);
  if (fd < 0) return utils::SystemError("open", basePath);
  hold(fd, static_cast<int64_t>(st.st_size), ModificationTime(st));
  return {};
}

bool FileRotator::shouldRotate() const {
  if (size > maxSize) return true;
  return now_() - startTime > maxAge.chrono();
}

utils::Error FileRotator::shiftSiblings() const {
  for (int i = keepFiles - 1; i >= 1; --i) {
    std::string name = getLogPath(i);
    if (!utils::FileExists(name)) continue;
    if (i == keepFiles - 1) {
      if (fs_->remove(name.c_str()) != 0) return utils::SystemError("remove", name);
    } else {
      std::string next = getLogPath(i + 1);
      if (fs_->rename(name.c_str(), next.c_str()) != 0) {
        return utils::SystemError("rename", name + " " + next);
      }
    }
  }
  return {};
}

utils::Error FileRotator::rotate() {
  if (utils::Error err = Close()) return err;
  if (utils::Error err = shiftSiblings()) return err;
  std::string first = getLogPath(1);
  if (fs_->rename(basePath.c_str(), first.c_str()) != 0) {
    return utils::SystemError("rename", basePath + " " + first);
  }
  return createCurrent();
}

}  // namespace logger
